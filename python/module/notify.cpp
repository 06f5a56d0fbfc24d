/*
 * Default bodies for the Notify callbacks: each ignores its arguments and writes a fixed text,
 * with no newline, to standard output and flushes at once. OnMarketData and OnFinInfoQueryResponse
 * write through std::cout; the others write through stdio.
 */
#include "module/notify.h"

#include <cstdio>
#include <iostream>

namespace {

// Flushed at once, so the text stands where it happened among the program's own output.
void say(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

// Flushes std::cout as say flushes stdout, so either path puts its text out at once.
void say_through_stream(const char* text) { std::cout << text << std::flush; }

}  // namespace

Notify::~Notify() = default;

void Notify::OnMarketData(void*, int) { say_through_stream("Notify OnMarketData"); }
void Notify::OnPlaybackPayload(void*, int) { say("Notify OnPlaybackPayload"); }
void Notify::OnPlaybackStatus(void*, int) { say("Notify OnPlaybackStatus"); }
void Notify::OnPlaybackResponse(void*, int) { say("Notify OnPlaybackResponse"); }
void Notify::OnPlaybackControlResponse(void*, int) { say("Notify OnPlaybackControlResponse"); }
void Notify::OnServiceMessage(void*, int) { say("Notify OnServiceMessage"); }
void Notify::OnSubscribeResponse(void*, int) { say("Notify OnSubscribeResponse"); }
void Notify::OnQueryResponse(void*, int) { say("Notify OnQueryResponse"); }
void Notify::OnGeneralError(void*, int) { say("Notify OnGeneralError"); }
void Notify::OnFinInfoQueryResponse(void*, int) {
  say_through_stream("Notify OnDerviteQueryResponse");
}
void Notify::OnLoginSuccess() { say("Notify OnLoginSuccess"); }
void Notify::OnLoginFailed(int, void*) { say("Notify OnLoginFailed"); }
void Notify::OnNoConnections() { say("Notify OnNoConnections"); }
void Notify::OnReconnect() { say("Notify OnReconnect"); }

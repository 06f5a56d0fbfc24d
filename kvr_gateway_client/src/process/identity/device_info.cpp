/*
 * Builds a new device description for a login from the host name and the MAC address reported by
 * ACE, with fixed texts in the fields the code does not measure.
 */
#include "process/identity/device_info.h"

#include <ace/OS_NS_netdb.h>

#include <cstdio>

#include "platform/host.h"

namespace com::zarq::kvr::gateway {

namespace {

constexpr size_t kMaxDeviceIdLength = 511;

std::string mac_address() {
  ACE_OS::macaddr_node_t node{};
  // Any failure from ACE gives an empty MAC rather than an error.
  if (ACE_OS::getmacaddress(&node) != 0) return std::string();
  char text[32];
  std::snprintf(text, sizeof(text), "%02X-%02X-%02X-%02X-%02X-%02X", node.node[0], node.node[1],
                node.node[2], node.node[3], node.node[4], node.node[5]);
  return text;
}

}  // namespace

vantrel::model::DeviceInfo* fill_device_info() {
  auto* info = new vantrel::model::DeviceInfo();
  // Host names longer than 511 characters are cut to their first 511.
  info->set_deviceid(platform::host_name().substr(0, kMaxDeviceIdLength));
  info->set_devicemac(mac_address());
  info->set_deviceharddisk("harddisk");
  info->set_devicecpu("cpu");
  info->set_cellphonenumber("cellphonenumber");
  info->set_cellphoneimei("cellphoneimei");
  return info;
}

}  // namespace com::zarq::kvr::gateway

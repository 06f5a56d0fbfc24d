#include "platform/thread_manager.h"

namespace com::zarq::kvr::gateway::platform {

ACE_Thread_Manager& thread_manager() {
  static ACE_Thread_Manager* const manager = new ACE_Thread_Manager();
  return *manager;
}

}  // namespace com::zarq::kvr::gateway::platform

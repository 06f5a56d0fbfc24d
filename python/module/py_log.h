#ifndef KVR_PYTHON_MODULE_PY_LOG_H
#define KVR_PYTHON_MODULE_PY_LOG_H

#include "kvr_gateway/log.h"

// The log sink type that Log_Regist accepts. Python cannot make one, and it writes nothing.
class PyLog : public com::zarq::kvr::gateway::LogInterface {};

#endif

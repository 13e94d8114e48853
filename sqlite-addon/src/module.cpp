// The Node-API entry points. The module reports the Node-API version it is
// built for, so that node gives it that version's behaviour; a node that
// speaks an older version refuses to load it.

#include <node_api.h>

#include "addon.hpp"

extern "C" {

NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) {
  return NAPI_VERSION;
}

NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return merbit::sqlite::InitAll(env, exports);
}

}  // extern "C"

// The Node-API entry points. Node 20 speaks Node-API 9 and fails on a module
// that reports a later version, so the module reports the version it is
// built for.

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

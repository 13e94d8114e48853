#pragma once

// Node-API 9 keeps references to objects only. A JavaScript value of any
// kind (an accumulator may well be a number) is kept as the one element of
// a referenced array.

#include <napi.h>

namespace merbit::sqlite {

inline napi_ref HoldValue(napi_env env, napi_value value) {
  napi_value holder = nullptr;
  napi_ref ref = nullptr;
  napi_create_array_with_length(env, 1, &holder);
  napi_set_element(env, holder, 0, value);
  napi_create_reference(env, holder, 1, &ref);
  return ref;
}

inline napi_value HeldValue(napi_env env, napi_ref ref) {
  napi_value holder = nullptr;
  napi_value value = nullptr;
  napi_get_reference_value(env, ref, &holder);
  napi_get_element(env, holder, 0, &value);
  return value;
}

inline void SetHeldValue(napi_env env, napi_ref ref, napi_value value) {
  napi_value holder = nullptr;
  napi_get_reference_value(env, ref, &holder);
  napi_set_element(env, holder, 0, value);
}

}  // namespace merbit::sqlite

#pragma once

// Node-API 10 keeps references to objects only. A JavaScript value of any
// other kind (a string or BigInt accumulator, a virtual table's row) is kept
// as the one element of a referenced array.

#include <napi.h>

namespace merbit::sqlite {

// The element is defined, not assigned, so that it is the holder's own from
// the start: neither storing nor reading it ever reaches a setter or getter
// that JavaScript put on Array.prototype.
inline napi_ref HoldValue(napi_env env, napi_value value) {
  napi_value holder = nullptr;
  napi_value key = nullptr;
  napi_ref ref = nullptr;
  napi_create_array(env, &holder);
  napi_create_string_utf8(env, "0", 1, &key);
  napi_property_descriptor element = {
      nullptr, key, nullptr, nullptr, nullptr, value, napi_default_jsproperty, nullptr};
  napi_define_properties(env, holder, 1, &element);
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

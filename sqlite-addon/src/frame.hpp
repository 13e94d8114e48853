#pragma once

// The checks and helpers every native entry point starts with.

#include <napi.h>

#include <string>

#include "addon.hpp"

namespace merbit::sqlite {

napi_value ThrowError(napi_env env, const char* message);
napi_value ThrowTypeError(napi_env env, const char* message);
napi_value ThrowRangeError(napi_env env, const char* message);
inline napi_value ThrowError(napi_env env, const std::string& m) {
  return ThrowError(env, m.c_str());
}
inline napi_value ThrowTypeError(napi_env env, const std::string& m) {
  return ThrowTypeError(env, m.c_str());
}
inline napi_value ThrowRangeError(napi_env env, const std::string& m) {
  return ThrowRangeError(env, m.c_str());
}

bool IsExceptionPending(napi_env env);
napi_value Undefined(napi_env env);

// Defines key as an enumerable, read-only, non-configurable data property.
void SetFrozen(napi_env env, napi_value object, napi_value key, napi_value value);

// Constructs an instance of cls with no arguments; nullptr when it threw.
napi_value SafeConstruct(napi_env env, napi_value cls);

// A class called without `new`.
bool RefuseCallWithoutNew(const Napi::CallbackInfo& info);

// The native object of self when self is the object last proven, else nullptr.
void* RecallThis(napi_env env, const LastThis& last, napi_value self);
void RememberThis(napi_env env, LastThis& last, napi_value self, void* native);

// The native entry of every method and getter: proves that `this` carries the
// class's type tag before touching the wrapped object (or is one of the last
// two objects so proven, see LastThis).
template <class C, napi_value (C::*Method)(const Napi::CallbackInfo&)>
napi_value TypeSafeCallback(napi_env env, napi_callback_info cbinfo) {
  Napi::CallbackInfo info(env, cbinfo);
  LastThis& last = static_cast<Addon*>(info.Data())->lastThis[C::CLASS_INDEX];
  void* native = RecallThis(env, last, info.This());
  if (native == nullptr) {
    bool tagged = false;
    if (napi_check_object_type_tag(env, info.This(), &C::TYPE_TAG, &tagged) != napi_ok || !tagged) {
      return ThrowTypeError(env, "Illegal invocation");
    }
    if (napi_unwrap(env, info.This(), &native) != napi_ok || native == nullptr) {
      return Undefined(env);
    }
    RememberThis(env, last, info.This(), native);
  }
  return (static_cast<C*>(native)->*Method)(info);
}

// A static entry (constructors, initialize).
template <napi_value (*Function)(const Napi::CallbackInfo&)>
napi_value StaticCallback(napi_env env, napi_callback_info cbinfo) {
  Napi::CallbackInfo info(env, cbinfo);
  return Function(info);
}

template <class C, napi_value (C::*Method)(const Napi::CallbackInfo&)>
napi_property_descriptor MethodDescriptor(const char* name, Addon* addon) {
  return {
      name,
      nullptr,
      TypeSafeCallback<C, Method>,
      nullptr,
      nullptr,
      nullptr,
      static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable),
      addon};
}

template <class C, napi_value (C::*Getter)(const Napi::CallbackInfo&)>
napi_property_descriptor GetterDescriptor(const char* name, Addon* addon) {
  return {name,    nullptr, nullptr,         TypeSafeCallback<C, Getter>,
          nullptr, nullptr, napi_enumerable, addon};
}

// Wraps native in object under tag; on failure deletes native and returns false.
template <class C>
bool WrapTagged(napi_env env, napi_value object, C* native) {
  auto finalize = [](napi_env, void* data, void*) { delete static_cast<C*>(data); };
  if (napi_wrap(env, object, native, finalize, nullptr, nullptr) != napi_ok) {
    delete native;
    return false;
  }
  napi_type_tag_object(env, object, &C::TYPE_TAG);
  return true;
}

// A constructor that fails after wrapping destroys the native object at once.
template <class C>
void DestroyWrapped(napi_env env, napi_value object) {
  void* native = nullptr;
  if (napi_remove_wrap(env, object, &native) == napi_ok) delete static_cast<C*>(native);
}

}  // namespace merbit::sqlite

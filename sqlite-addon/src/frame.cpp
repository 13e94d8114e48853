/*
 * Implements the helpers that native entry points share. Errors are thrown through one routine
 * that takes the error maker. Properties are defined rather than assigned, so no JavaScript setter
 * runs. Construction reports failure as nullptr. A two-slot cache holds the last objects proven to
 * carry a class's tag. RecallThis and RememberThis share that LastThis state: RememberThis fills
 * the slot marked for replacement and makes it the recent one, and RecallThis checks the recent
 * slot before the other.
 */
#include "frame.hpp"

namespace merbit::sqlite {

namespace {

using ErrorMaker = napi_status (*)(napi_env, napi_value, napi_value, napi_value*);

napi_value Throw(napi_env env, ErrorMaker make, const char* message) {
  napi_value text = nullptr;
  napi_value error = nullptr;
  napi_create_string_utf8(env, message, NAPI_AUTO_LENGTH, &text);
  make(env, nullptr, text, &error);
  napi_throw(env, error);
  // Returning undefined lets an entry point write `return ThrowTypeError(...)`, and the error
  // stays pending in the environment.
  return Undefined(env);
}

}  // namespace

napi_value ThrowError(napi_env env, const char* message) {
  return Throw(env, napi_create_error, message);
}
napi_value ThrowTypeError(napi_env env, const char* message) {
  return Throw(env, napi_create_type_error, message);
}
napi_value ThrowRangeError(napi_env env, const char* message) {
  return Throw(env, napi_create_range_error, message);
}

bool IsExceptionPending(napi_env env) {
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  return pending;
}

napi_value Undefined(napi_env env) {
  napi_value value = nullptr;
  napi_get_undefined(env, &value);
  return value;
}

void SetFrozen(napi_env env, napi_value object, napi_value key, napi_value value) {
  napi_property_descriptor descriptor = {nullptr, key,   nullptr,         nullptr,
                                         nullptr, value, napi_enumerable, nullptr};
  napi_define_properties(env, object, 1, &descriptor);
}

void DefineValue(napi_env env, napi_value object, napi_value key, napi_value value) {
  napi_property_descriptor descriptor = {
      nullptr, key, nullptr, nullptr, nullptr, value, napi_default_jsproperty, nullptr};
  napi_define_properties(env, object, 1, &descriptor);
}

void DefineElement(napi_env env, napi_value array, uint32_t index, napi_value value) {
  // The index becomes a decimal string key (index 3 becomes "3"), so DefineValue defines an own
  // element without running any setter.
  std::string digits = std::to_string(index);
  napi_value key = nullptr;
  napi_create_string_utf8(env, digits.data(), digits.size(), &key);
  DefineValue(env, array, key, value);
}

napi_value MakeRecord(napi_env env,
                      std::initializer_list<std::pair<napi_value, napi_value>> members) {
  napi_value record = nullptr;
  napi_create_object(env, &record);
  for (const auto& [key, value] : members) DefineValue(env, record, key, value);
  return record;
}

napi_value SafeConstruct(napi_env env, napi_value cls) {
  napi_value instance = nullptr;
  // Any failure status, including a constructor that threw, is reported as nullptr.
  if (napi_new_instance(env, cls, 0, nullptr, &instance) != napi_ok) return nullptr;
  return instance;
}

void* RecallThis(napi_env env, LastThis& last, napi_value self) {
  // A loop calls on one object over and over: the entry that matched last
  // first, so that such a call costs one comparison.
  for (unsigned index : {last.recent, last.recent ^ 1u}) {
    const LastThis::Entry& entry = last.entries[index];
    if (entry.object == nullptr) continue;
    napi_value object = nullptr;
    bool same = false;
    napi_get_reference_value(env, entry.object, &object);
    if (object != nullptr && napi_strict_equals(env, object, self, &same) == napi_ok && same) {
      last.recent = index;
      // The other slot becomes the one RememberThis overwrites next, so the entry just matched
      // survives the next miss.
      last.replace = index ^ 1u;
      return entry.native;
    }
  }
  return nullptr;
}

void RememberThis(napi_env env, LastThis& last, napi_value self, void* native) {
  LastThis::Entry& entry = last.entries[last.replace];
  last.recent = last.replace;
  last.replace ^= 1u;
  // The evicted reference is deleted before its slot is reused. References are made with count 0,
  // so the cache never keeps an object alive. A collected object yields a null value, and that is
  // skipped above.
  if (entry.object != nullptr) napi_delete_reference(env, entry.object);
  entry.object = nullptr;
  entry.native = nullptr;
  // native is set only when the reference was created, so a failed reference leaves an empty slot
  // that RecallThis skips.
  if (napi_create_reference(env, self, 0, &entry.object) == napi_ok) entry.native = native;
}

bool RefuseCallWithoutNew(const Napi::CallbackInfo& info) {
  if (info.IsConstructCall()) return false;
  ThrowTypeError(info.Env(), "Class constructors cannot be invoked without 'new'");
  return true;
}

}  // namespace merbit::sqlite

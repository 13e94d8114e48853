/*
 * Argument checks shared by the native methods. Each Expect function tests one argument index; on
 * a mismatch it throws a TypeError that names the argument by ordinal and returns false, so a
 * caller can return right away. An index beyond the arguments given reads as undefined and fails
 * every check except the presence check. Utf8 copies a JavaScript string into a std::string.
 */
#include "args.hpp"

#include <cmath>

#include "frame.hpp"

namespace merbit::sqlite {

// 3 passes; 3.5 fails the trunc test; -0 fails signbit; 2147483648 is out of range; NaN and
// Infinity fail isfinite.
bool IsInt32(napi_env env, napi_value value) {
  napi_valuetype type;
  if (napi_typeof(env, value, &type) != napi_ok || type != napi_number) return false;
  double number = 0;
  napi_get_value_double(env, value, &number);
  if (!std::isfinite(number) || std::trunc(number) != number) return false;
  if (number == 0 && std::signbit(number)) return false;
  return number >= -2147483648.0 && number <= 2147483647.0;
}

const char* Ordinal(size_t index) {
  static const char* const names[] = {"first", "second",  "third",  "fourth", "fifth",
                                      "sixth", "seventh", "eighth", "ninth"};
  // Index 9 and above all read as "next".
  return index < std::size(names) ? names[index] : "next";
}

namespace {

napi_valuetype TypeOf(const Napi::CallbackInfo& info, size_t index) {
  napi_valuetype type = napi_undefined;
  if (index < info.Length()) napi_typeof(info.Env(), info[index], &type);
  return type;
}

bool Refuse(const Napi::CallbackInfo& info, size_t index, const char* kind) {
  ThrowTypeError(info.Env(), std::string("Expected ") + Ordinal(index) + " argument to be " + kind);
  return false;
}

}  // namespace

bool ExpectString(const Napi::CallbackInfo& info, size_t index, std::string& out) {
  if (TypeOf(info, index) != napi_string) return Refuse(info, index, "a string");
  out = Utf8(info.Env(), info[index]);
  return true;
}

bool ExpectBoolean(const Napi::CallbackInfo& info, size_t index, bool& out) {
  if (TypeOf(info, index) != napi_boolean) return Refuse(info, index, "a boolean");
  napi_get_value_bool(info.Env(), info[index], &out);
  return true;
}

bool ExpectFunction(const Napi::CallbackInfo& info, size_t index) {
  // Refuse always returns false, so the result is true only for a function.
  return TypeOf(info, index) == napi_function || Refuse(info, index, "a function");
}

bool ExpectObject(const Napi::CallbackInfo& info, size_t index) {
  return TypeOf(info, index) == napi_object || Refuse(info, index, "an object");
}

bool ExpectInt32(const Napi::CallbackInfo& info, size_t index, int32_t& out) {
  if (index >= info.Length() || !IsInt32(info.Env(), info[index])) {
    return Refuse(info, index, "a 32-bit signed integer");
  }
  // IsInt32 has already proven the value is an exact int32, so this conversion loses nothing.
  napi_get_value_int32(info.Env(), info[index], &out);
  return true;
}

bool ExpectPresent(const Napi::CallbackInfo& info, size_t index) {
  if (index < info.Length()) return true;
  ThrowTypeError(info.Env(), std::string("Expected a ") + Ordinal(index) + " argument");
  return false;
}

// With no arguments the result is true. Otherwise the first argument must be a boolean, so an
// explicit undefined is refused.
bool OptionalBoolean(const Napi::CallbackInfo& info, bool& out) {
  if (info.Length() == 0) {
    out = true;
    return true;
  }
  return ExpectBoolean(info, 0, out);
}

std::string Utf8(napi_env env, napi_value string) {
  size_t length = 0;
  // The first call only measures the UTF-8 byte length, without the terminator.
  napi_get_value_string_utf8(env, string, nullptr, 0, &length);
  std::string out(length, '\0');
  // length + 1 leaves room for the NUL that napi writes, which lands in the string's own
  // terminator position.
  napi_get_value_string_utf8(env, string, out.data(), length + 1, &length);
  return out;
}

}  // namespace merbit::sqlite

#pragma once

// Argument checks: each throws the exact TypeError and returns false.

#include <napi.h>

#include <cstdint>
#include <string>

namespace merbit::sqlite {

// True for a number that is an integer in [-2^31, 2^31 - 1], but not -0.
bool IsInt32(napi_env env, napi_value value);

const char* Ordinal(size_t index);

bool ExpectString(const Napi::CallbackInfo& info, size_t index, std::string& out);
bool ExpectBoolean(const Napi::CallbackInfo& info, size_t index, bool& out);
bool ExpectFunction(const Napi::CallbackInfo& info, size_t index);
bool ExpectObject(const Napi::CallbackInfo& info, size_t index);
bool ExpectInt32(const Napi::CallbackInfo& info, size_t index, int32_t& out);
bool ExpectPresent(const Napi::CallbackInfo& info, size_t index);
// A toggle that means true when no argument is given.
bool OptionalBoolean(const Napi::CallbackInfo& info, bool& out);

std::string Utf8(napi_env env, napi_value string);

}  // namespace merbit::sqlite

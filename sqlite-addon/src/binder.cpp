/*
 * Turns the arguments of a JavaScript call into SQLite parameter bindings for one prepared
 * statement. Bind walks the arguments: numbers and other scalars take the next anonymous index
 * from NextAnonIndex, arrays spread their elements over anonymous indexes, and one plain object
 * fills the named parameters listed in the statement's BindMap. BindValue converts a single value,
 * and CheckStatus maps SQLite's result code to a JavaScript error. Fail throws only the first
 * error of a Binder and then leaves success_ false, which stops every loop. Bind finally compares
 * the number of bound values with the statement's parameter count.
 */
#include "binder.hpp"

#include <string>

#include "args.hpp"
#include "frame.hpp"
#include "statement.hpp"
#include "utf8_text.hpp"

namespace merbit::sqlite {

void BindMap::Add(const char* name, int index) {
  // Capacity grows by hand as 0, 2, 6, 14 and so on before each push, so push_back never has to
  // reallocate on its own.
  if (pairs_.size() == pairs_.capacity()) pairs_.reserve(pairs_.capacity() * 2 + 2);
  pairs_.push_back({name, index});
}

Binder::Binder(napi_env env, sqlite3_stmt* handle)
    : env_(env), handle_(handle), paramCount_(sqlite3_bind_parameter_count(handle)) {}

void Binder::Fail(napi_value (*thrower)(napi_env, const char*), const char* message) {
  // Only the first failure throws, so a pending exception is never replaced by a later one; each
  // later call just keeps success_ false.
  if (success_) thrower(env_, message);
  success_ = false;
}

int Binder::NextAnonIndex() {
  // Named parameters are skipped; "?NNN" parameters count as anonymous.
  while (true) {
    // The counter is pre-incremented from 0, so the first index tried is 1. A nameless "?" has a
    // null name, and so does any index past the last parameter; that index is returned and its
    // bind then fails with SQLITE_RANGE. Example: for "SELECT :a, ?" index 1 is ":a" and is
    // skipped, so 2 is returned.
    const char* name = sqlite3_bind_parameter_name(handle_, ++anonIndex_);
    if (name == nullptr || name[0] == '?') return anonIndex_;
  }
}

namespace {

// An object literal or an object without prototype.
bool IsPlainObject(napi_env env, napi_value object) {
  napi_value proto = nullptr;
  napi_valuetype type = napi_undefined;
  // True when the prototype is null, or when the prototype's own prototype is null, as for an
  // object literal whose prototype is Object.prototype. A class instance, whose chain runs through
  // the class's prototype first, gives false.
  napi_get_prototype(env, object, &proto);
  napi_typeof(env, proto, &type);
  if (type == napi_null) return true;
  napi_value protoProto = nullptr;
  napi_get_prototype(env, proto, &protoProto);
  napi_typeof(env, protoProto, &type);
  return type == napi_null;
}

}  // namespace

bool Binder::BindValue(napi_value value, int index) {
  // Numbers first: reading one fails cleanly for any other value, and it
  // saves the type query for the most common parameter.
  double number = 0;
  if (napi_get_value_double(env_, value, &number) == napi_ok) {
    return CheckStatus(sqlite3_bind_double(handle_, index, number));
  }
  napi_valuetype type = napi_undefined;
  napi_typeof(env_, value, &type);
  return BindValue(value, type, index);
}

bool Binder::BindValue(napi_value value, napi_valuetype type, int index) {
  int status = SQLITE_OK;
  switch (type) {
    case napi_number: {
      double number = 0;
      napi_get_value_double(env_, value, &number);
      status = sqlite3_bind_double(handle_, index, number);
      break;
    }
    case napi_bigint: {
      int64_t integer = 0;
      bool lossless = false;
      // lossless is false when the BigInt lies outside the signed 64-bit range, e.g. 2n ** 63n,
      // and such a value is refused rather than truncated.
      napi_get_value_bigint_int64(env_, value, &integer, &lossless);
      if (!lossless) {
        Fail(ThrowRangeError, "The bound string, buffer, or bigint is too big");
        return false;
      }
      status = sqlite3_bind_int64(handle_, index, integer);
      break;
    }
    case napi_string: {
      Utf8Text text(env_, value);
      // SQLITE_TRANSIENT makes SQLite copy the bytes, since the Utf8Text buffer is freed when this
      // case ends.
      status = sqlite3_bind_text64(handle_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8);
      break;
    }
    case napi_object: {
      bool isBuffer = false;
      napi_is_buffer(env_, value, &isBuffer);
      if (!isBuffer) {
        Fail(ThrowTypeError, "SQLite3 can only bind numbers, strings, bigints, buffers, and null");
        return false;
      }
      void* data = nullptr;
      size_t length = 0;
      napi_get_buffer_info(env_, value, &data, &length);
      // An empty buffer is an empty blob; a null pointer would bind NULL.
      status = length == 0 ? sqlite3_bind_zeroblob(handle_, index, 0)
                           : sqlite3_bind_blob64(handle_, index, data, length, SQLITE_TRANSIENT);
      break;
    }
    case napi_null:
    case napi_undefined:
      // undefined binds NULL just as null does.
      status = sqlite3_bind_null(handle_, index);
      break;
    default:
      Fail(ThrowTypeError, "SQLite3 can only bind numbers, strings, bigints, buffers, and null");
      return false;
  }
  return CheckStatus(status);
}

bool Binder::CheckStatus(int status) {
  switch (status) {
    case SQLITE_OK:
      return true;
    case SQLITE_NOMEM:
      Fail(ThrowError, "Out of memory");
      break;
    case SQLITE_TOOBIG:
      Fail(ThrowRangeError, "The bound string, buffer, or bigint is too big");
      break;
    case SQLITE_RANGE:
      // SQLITE_RANGE comes from an index past the statement's last parameter, which is how surplus
      // array elements or arguments are reported.
      Fail(ThrowRangeError, "Too many parameter values were provided");
      break;
    default:
      Fail(ThrowError, "An unexpected error occured while trying to bind parameters");
      break;
  }
  return false;
}

int Binder::BindArray(napi_value array) {
  uint32_t length = 0;
  napi_get_array_length(env_, array, &length);
  // The loop stops at the first failed element. The full length is still returned, but Bind then
  // returns false anyway because success_ is clear.
  for (uint32_t i = 0; i < length && success_; ++i) {
    napi_value element = nullptr;
    if (napi_get_element(env_, array, i, &element) != napi_ok) {
      success_ = false;
      break;
    }
    BindValue(element, NextAnonIndex());
  }
  return static_cast<int>(length);
}

int Binder::BindObject(napi_value object, Statement* statement) {
  BindMap& map = statement->GetBindMap();
  // Each named parameter must be an own property of the object, and keys with no parameter are
  // ignored. Example: for ":a" and "@b", the object {a: 1, b: 2, c: 3} binds a and b and skips c.
  for (const BindMap::Pair& pair : map.Pairs()) {
    napi_value key = nullptr;
    napi_create_string_utf8(env_, pair.name.data(), pair.name.size(), &key);
    bool has = false;
    napi_has_own_property(env_, object, key, &has);
    if (!has) {
      Fail(ThrowRangeError, ("Missing named parameter \"" + pair.name + "\"").c_str());
      break;
    }
    napi_value value = nullptr;
    if (napi_get_property(env_, object, key, &value) != napi_ok) {
      success_ = false;
      break;
    }
    if (!BindValue(value, pair.index)) break;
  }
  return static_cast<int>(map.Length());
}

bool Binder::Bind(const Napi::CallbackInfo& info, size_t argumentCount, Statement* statement) {
  napi_env env = info.Env();
  Binder binder(env, statement->Handle());
  int count = 0;
  bool gotPlainObject = false;
  for (size_t i = 0; i < argumentCount && binder.success_; ++i) {
    napi_value arg = info[i];
    double number = 0;
    // Numbers are tried first without a type query, as in BindValue.
    if (napi_get_value_double(env, arg, &number) == napi_ok) {
      binder.CheckStatus(sqlite3_bind_double(binder.handle_, binder.NextAnonIndex(), number));
      count += 1;
      continue;
    }
    napi_valuetype type = napi_undefined;
    napi_typeof(env, arg, &type);
    if (type == napi_object) {
      bool isArray = false;
      napi_is_array(env, arg, &isArray);
      if (isArray) {
        count += binder.BindArray(arg);
        continue;
      }
      bool isBuffer = false;
      napi_is_buffer(env, arg, &isBuffer);
      // A buffer skips the object handling and falls through to BindValue, which binds it as a
      // blob. Any other non-plain object reaches BindValue only when the statement has no named
      // parameters, and it is refused there.
      if (!isBuffer) {
        if (IsPlainObject(env, arg)) {
          if (gotPlainObject) {
            binder.Fail(ThrowTypeError,
                        "You cannot specify named parameters in two different objects");
            break;
          }
          gotPlainObject = true;
          count += binder.BindObject(arg, statement);
          continue;
        }
        if (statement->GetBindMap().Length() > 0) {
          binder.Fail(ThrowTypeError, "Named parameters can only be passed within plain objects");
          break;
        }
      }
    }
    binder.BindValue(arg, type, binder.NextAnonIndex());
    count += 1;
  }
  if (!binder.success_) return false;
  // Example: "SELECT ?, :a" has 2 parameters. The arguments (1, {a: 2}) give count 1 + 1 = 2 and
  // succeed. The argument (1) alone gives count 1, and with no object seen and a named parameter
  // present, it reports missing named parameters.
  if (count == binder.paramCount_) return true;
  if (count > binder.paramCount_) {
    ThrowRangeError(env, "Too many parameter values were provided");
  } else if (!gotPlainObject && statement->GetBindMap().Length() > 0) {
    ThrowTypeError(env, "Missing named parameters");
  } else {
    ThrowRangeError(env, "Too few parameter values were provided");
  }
  return false;
}

}  // namespace merbit::sqlite

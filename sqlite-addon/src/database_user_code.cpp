// The Database methods that register user code: functions, aggregates and
// virtual table modules.

#include <memory>
#include <string>

#include "args.hpp"
#include "custom_aggregate.hpp"
#include "custom_function.hpp"
#include "custom_table.hpp"
#include "database.hpp"
#include "frame.hpp"

namespace merbit::sqlite {

namespace {

// The arguments function() and aggregate() end with, from index `first` on:
// name, argumentCount, safeIntegers, deterministic, directOnly.
struct FunctionOptions {
  std::string name;
  int32_t argumentCount = 0;
  int32_t safeIntegers = 0;
  bool deterministic = false;
  bool directOnly = false;

  // False after throwing.
  bool Read(const Napi::CallbackInfo& info, size_t first) {
    return ExpectString(info, first, name) && ExpectInt32(info, first + 1, argumentCount) &&
           ExpectInt32(info, first + 2, safeIntegers) &&
           ExpectBoolean(info, first + 3, deterministic) &&
           ExpectBoolean(info, first + 4, directOnly);
  }
  int Flags() const {
    return SQLITE_UTF8 | (deterministic ? SQLITE_DETERMINISTIC : 0) |
           (directOnly ? SQLITE_DIRECTONLY : 0);
  }
};

}  // namespace

// function(fn, name, argumentCount, safeIntegers, deterministic, directOnly)
napi_value Database::JS_function(const Napi::CallbackInfo& info) {
  napi_env env = info.Env();
  if (!CheckIdle(env)) return nullptr;
  FunctionOptions options;
  if (!ExpectFunction(info, 0) || !options.Read(info, 1)) return nullptr;
  // SQLite owns the adaptor from here and destroys it even when this fails.
  auto* function = std::make_unique<CustomFunction>(env, this, options.name.c_str(), info[0],
                                                    ResolveSafeIntegers(options.safeIntegers, this))
                       .release();
  if (sqlite3_create_function_v2(connection_, options.name.c_str(), options.argumentCount,
                                 options.Flags(), function, CustomFunction::xFunc, nullptr, nullptr,
                                 CustomFunction::xDestroy) != SQLITE_OK) {
    ThrowDatabaseError(env);
    return nullptr;
  }
  return Undefined(env);
}

// aggregate(start, step, inverse, result, name, argumentCount, safeIntegers,
//           deterministic, directOnly)
napi_value Database::JS_aggregate(const Napi::CallbackInfo& info) {
  napi_env env = info.Env();
  if (!CheckIdle(env)) return nullptr;
  FunctionOptions options;
  if (!ExpectPresent(info, 0) || !ExpectFunction(info, 1) || !ExpectPresent(info, 2) ||
      !ExpectPresent(info, 3) || !options.Read(info, 4)) {
    return nullptr;
  }
  napi_valuetype inverseType = napi_undefined;
  napi_typeof(env, info[2], &inverseType);
  // SQLite owns the adaptor from here and destroys it even when this fails.
  auto* aggregate =
      std::make_unique<CustomAggregate>(env, this, options.name.c_str(), info[0], info[1], info[2],
                                        info[3], ResolveSafeIntegers(options.safeIntegers, this))
          .release();
  const char* name = options.name.c_str();
  const int argumentCount = options.argumentCount;
  const int flags = options.Flags();
  int status = inverseType == napi_function
                   ? sqlite3_create_window_function(
                         connection_, name, argumentCount, flags, aggregate, CustomAggregate::xStep,
                         CustomAggregate::xFinal, CustomAggregate::xValue,
                         CustomAggregate::xInverse, CustomFunction::xDestroy)
                   : sqlite3_create_function_v2(connection_, name, argumentCount, flags, aggregate,
                                                nullptr, CustomAggregate::xStep,
                                                CustomAggregate::xFinal, CustomFunction::xDestroy);
  if (status != SQLITE_OK) {
    ThrowDatabaseError(env);
    return nullptr;
  }
  return Undefined(env);
}

// table(factory, moduleName, eponymous)
napi_value Database::JS_table(const Napi::CallbackInfo& info) {
  napi_env env = info.Env();
  if (!CheckIdle(env)) return nullptr;
  std::string name;
  bool eponymous = false;
  if (!ExpectFunction(info, 0) || !ExpectString(info, 1, name) ||
      !ExpectBoolean(info, 2, eponymous)) {
    return nullptr;
  }
  // SQLite owns it from here and destroys it even when this fails.
  auto* table = std::make_unique<CustomTable>(env, addon_, this, name.c_str(), info[0]).release();
  if (sqlite3_create_module_v2(connection_, name.c_str(),
                               eponymous ? &CustomTable::EPONYMOUS_MODULE : &CustomTable::MODULE,
                               table, CustomTable::Destructor) != SQLITE_OK) {
    ThrowDatabaseError(env);
    return nullptr;
  }
  return Undefined(env);
}

}  // namespace merbit::sqlite

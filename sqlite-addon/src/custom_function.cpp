/*
 * Calls JavaScript functions from SQLite's scalar function callbacks. CallWithArguments converts
 * the SQL arguments with Data::GetArgumentJS and calls the function, using a stack array for small
 * calls. CallTarget keeps the function handle and receiver for one batch-scope generation.
 * CustomFunction ties these together in xFunc and hands JavaScript errors to the Database before
 * failing the SQL call.
 */
#include "custom_function.hpp"

#include <memory>
#include <vector>

#include "database.hpp"
#include "frame.hpp"

namespace merbit::sqlite {

namespace {

// Four converted arguments plus the optional first one fit the stack array in CallWithArguments.
constexpr int kInlineArguments = 4;

// Fills args with first (unless nullptr) and the converted SQL arguments.
void ConvertArguments(napi_env env, napi_value first, int argc, sqlite3_value** argv, bool safeInts,
                      napi_value* args) {
  if (first != nullptr) *args++ = first;
  for (int i = 0; i < argc; ++i) args[i] = Data::GetArgumentJS(env, argv[i], safeInts);
}

napi_status CallWithManyArguments(napi_env env, napi_value receiver, napi_value function,
                                  napi_value first, int argc, sqlite3_value** argv, bool safeInts,
                                  napi_value* result) {
  // The vector has one slot more than argc for first, whether or not first is given.
  std::vector<napi_value> args(static_cast<size_t>(argc) + 1);
  ConvertArguments(env, first, argc, argv, safeInts, args.data());
  size_t count = static_cast<size_t>(argc) + (first != nullptr ? 1 : 0);
  return napi_call_function(env, receiver, function, count, args.data(), result);
}

}  // namespace

napi_status CallWithArguments(napi_env env, napi_value receiver, napi_value function,
                              napi_value first, int argc, sqlite3_value** argv, bool safeInts,
                              napi_value* result) {
  if (argc > kInlineArguments) {
    return CallWithManyArguments(env, receiver, function, first, argc, argv, safeInts, result);
  }
  napi_value args[kInlineArguments + 1];
  ConvertArguments(env, first, argc, argv, safeInts, args);
  size_t count = static_cast<size_t>(argc) + (first != nullptr ? 1 : 0);
  return napi_call_function(env, receiver, function, count, args, result);
}

void CallTarget::Fetch(napi_env env, uint64_t generation, napi_value& function,
                       napi_value& receiver) {
  function = function_.Value();
  napi_get_undefined(env, &receiver);
  // Generation 0 marks a scope of the call's own, whose handles end with the call, so nothing is
  // cached.
  if (generation == 0) return;
  generation_ = generation;
  cachedFunction_ = function;
  cachedReceiver_ = receiver;
}

bool ResolveSafeIntegers(int32_t setting, const Database* db) {
  // Example: 2 uses the database default, 0 gives false, and 1 or -3 give true.
  if (setting > 1) return db->SafeIntsDefault();
  return setting != 0;
}

CustomFunction::CustomFunction(napi_env env, Database* db, const char* name, napi_value function,
                               bool safeIntegers)
    : name_(name),
      db_(db),
      addon_(db->GetAddon()),
      env_(env),
      function_(env, function),
      safeIntegers_(safeIntegers) {}

void CustomFunction::xDestroy(void* self) {
  // The unique_ptr deletes through the virtual destructor, so a CustomAggregate's own destructor
  // runs as well.
  std::unique_ptr<CustomFunction> owned(static_cast<CustomFunction*>(self));
}

void CustomFunction::xFunc(sqlite3_context* context, int argc, sqlite3_value** argv) {
  auto* self = static_cast<CustomFunction*>(sqlite3_user_data(context));
  napi_env env = self->env_;
  CallbackScope scope(env, self->addon_);
  napi_value function = nullptr;
  napi_value receiver = nullptr;
  self->function_.Get(env, scope.Generation(), function, receiver);
  napi_value result = nullptr;
  if (CallWithArguments(env, receiver, function, nullptr, argc, argv, self->safeIntegers_,
                        &result) != napi_ok) {
    self->PropagateJSError(context);
    return;
  }
  Data::ResultValueFromJS(env, context, result, self);
}

void CustomFunction::PropagateJSError(sqlite3_context* context) {
  // RaiseJsError on the Database takes over the pending JavaScript exception, and the SQL call
  // then fails with an empty message.
  db_->RaiseJsError();
  sqlite3_result_error(context, "", 0);
}

std::string CustomFunction::GetDataErrorPrefix() const {
  // Example: for name "f" the prefix is "User-defined function f() returned".
  return "User-defined function " + name_ + "() returned";
}

}  // namespace merbit::sqlite

#include "custom_function.hpp"

#include <memory>

#include "database.hpp"
#include "frame.hpp"

namespace merbit::sqlite {

JsArguments::JsArguments(napi_env env, napi_value first, int argc, sqlite3_value** argv,
                         bool safeInts)
    : size_(static_cast<size_t>(argc) + (first != nullptr ? 1 : 0)) {
  napi_value* out = inline_;
  if (size_ > kInline) {
    heap_.resize(size_);
    out = heap_.data();
  }
  size_t at = 0;
  if (first != nullptr) out[at++] = first;
  for (int i = 0; i < argc; ++i) out[at++] = Data::GetValueJS(env, argv[i], safeInts);
}

void CallTarget::Get(napi_env env, uint64_t generation, napi_value& function,
                     napi_value& receiver) {
  if (generation != 0 && generation == generation_) {
    function = cachedFunction_;
    receiver = cachedReceiver_;
    return;
  }
  function = function_.Value();
  napi_get_undefined(env, &receiver);
  if (generation == 0) return;
  generation_ = generation;
  cachedFunction_ = function;
  cachedReceiver_ = receiver;
}

bool ResolveSafeIntegers(int32_t setting, const Database* db) {
  if (setting > 1) return db->SafeIntsDefault();
  return setting != 0;
}

CustomFunction::CustomFunction(napi_env env, Database* db, const char* name, napi_value function,
                               bool safeIntegers)
    : name_(name), db_(db), env_(env), function_(env, function), safeIntegers_(safeIntegers) {}

void CustomFunction::xDestroy(void* self) {
  std::unique_ptr<CustomFunction> owned(static_cast<CustomFunction*>(self));
}

void CustomFunction::xFunc(sqlite3_context* context, int argc, sqlite3_value** argv) {
  auto* self = static_cast<CustomFunction*>(sqlite3_user_data(context));
  napi_env env = self->env_;
  CallbackScope scope(env, self->db_->GetAddon());
  JsArguments args(env, nullptr, argc, argv, self->safeIntegers_);
  napi_value function = nullptr;
  napi_value receiver = nullptr;
  self->function_.Get(env, scope.Generation(), function, receiver);
  napi_value result = nullptr;
  if (napi_call_function(env, receiver, function, args.size(), args.data(), &result) != napi_ok) {
    self->PropagateJSError(context);
    return;
  }
  Data::ResultValueFromJS(env, context, result, self);
}

void CustomFunction::PropagateJSError(sqlite3_context* context) {
  db_->RaiseJsError();
  sqlite3_result_error(context, "", 0);
}

std::string CustomFunction::GetDataErrorPrefix() const {
  return "User-defined function " + name_ + "() returned";
}

}  // namespace merbit::sqlite

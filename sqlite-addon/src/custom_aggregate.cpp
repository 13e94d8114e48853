#include "custom_aggregate.hpp"

#include "database.hpp"
#include "frame.hpp"
#include "value_holder.hpp"

namespace merbit::sqlite {

namespace {

bool IsFunction(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  napi_typeof(env, value, &type);
  return type == napi_function;
}

}  // namespace

CustomAggregate::CustomAggregate(napi_env env, Database* db, const char* name, napi_value start,
                                 napi_value step, napi_value inverse, napi_value result,
                                 bool safeIntegers)
    : CustomFunction(env, db, name, step, safeIntegers),
      invokeResult_(IsFunction(env, result)),
      invokeStart_(IsFunction(env, start)),
      start_(HoldValue(env, start)) {
  if (IsFunction(env, inverse)) inverse_ = Napi::Persistent(Napi::Function(env, inverse));
  if (invokeResult_) result_ = Napi::Persistent(Napi::Function(env, result));
}

CustomAggregate::~CustomAggregate() {
  napi_delete_reference(env_, start_);
}

CustomAggregate::Accumulator* CustomAggregate::GetAccumulator(sqlite3_context* context) {
  static_assert(sizeof(Accumulator) <= 32);
  auto* accumulator =
      static_cast<Accumulator*>(sqlite3_aggregate_context(context, sizeof(Accumulator)));
  if (accumulator == nullptr) {
    sqlite3_result_error_nomem(context);
    return nullptr;
  }
  if (accumulator->initialized) return accumulator;
  accumulator->initialized = true;
  napi_value value = HeldValue(env_, start_);
  if (invokeStart_) {
    if (napi_call_function(env_, Undefined(env_), value, 0, nullptr, &value) != napi_ok) {
      PropagateJSError(context);
      return accumulator;
    }
  }
  accumulator->value = HoldValue(env_, value);
  return accumulator;
}

void CustomAggregate::ReleaseAccumulator(Accumulator* accumulator) {
  if (accumulator == nullptr || accumulator->value == nullptr) return;
  napi_delete_reference(env_, accumulator->value);
  accumulator->value = nullptr;
}

void CustomAggregate::PropagateJSError(sqlite3_context* context) {
  auto* accumulator = static_cast<Accumulator*>(sqlite3_aggregate_context(context, 0));
  ReleaseAccumulator(accumulator);
  CustomFunction::PropagateJSError(context);
}

void CustomAggregate::xStepBase(sqlite3_context* context, int argc, sqlite3_value** argv,
                                const Napi::FunctionReference& function) {
  Napi::HandleScope scope(env_);
  Accumulator* accumulator = GetAccumulator(context);
  if (accumulator == nullptr || accumulator->value == nullptr) return;
  napi_value current = HeldValue(env_, accumulator->value);
  JsArguments args(env_, current, argc, argv, safeIntegers_);
  napi_value next = nullptr;
  if (napi_call_function(env_, Undefined(env_), function.Value(), args.size(), args.data(),
                         &next) != napi_ok) {
    PropagateJSError(context);
    return;
  }
  napi_valuetype type = napi_undefined;
  napi_typeof(env_, next, &type);
  if (type == napi_undefined) return;
  SetHeldValue(env_, accumulator->value, next);
}

void CustomAggregate::xValueBase(sqlite3_context* context, bool isFinal) {
  Napi::HandleScope scope(env_);
  Accumulator* accumulator = GetAccumulator(context);
  if (accumulator == nullptr || accumulator->value == nullptr) return;
  if (!isFinal) {
    accumulator->isWindow = true;
  } else if (accumulator->isWindow) {
    // A window's values were all given by xValue already.
    ReleaseAccumulator(accumulator);
    return;
  }
  napi_value value = HeldValue(env_, accumulator->value);
  if (invokeResult_) {
    if (napi_call_function(env_, Undefined(env_), result_.Value(), 1, &value, &value) != napi_ok) {
      PropagateJSError(context);
      return;
    }
  }
  if (!Data::ResultValueFromJS(env_, context, value, this)) return;
  if (isFinal) ReleaseAccumulator(accumulator);
}

void CustomAggregate::xStep(sqlite3_context* context, int argc, sqlite3_value** argv) {
  auto* self = static_cast<CustomAggregate*>(sqlite3_user_data(context));
  self->xStepBase(context, argc, argv, self->function_);
}

void CustomAggregate::xInverse(sqlite3_context* context, int argc, sqlite3_value** argv) {
  auto* self = static_cast<CustomAggregate*>(sqlite3_user_data(context));
  self->xStepBase(context, argc, argv, self->inverse_);
}

void CustomAggregate::xValue(sqlite3_context* context) {
  static_cast<CustomAggregate*>(sqlite3_user_data(context))->xValueBase(context, false);
}

void CustomAggregate::xFinal(sqlite3_context* context) {
  static_cast<CustomAggregate*>(sqlite3_user_data(context))->xValueBase(context, true);
}

}  // namespace merbit::sqlite

/*
 * Runs a JavaScript aggregate or window function inside SQLite. Each group keeps an Accumulator in
 * SQLite's per-group memory, which GetAccumulator starts on first use. xStep and xInverse pass the
 * held value and the row's arguments to the step or inverse function and store what it returns.
 * xValue and xFinal turn the held value, optionally passed through result, into the SQL result.
 * Numbers, booleans, null and undefined stay inside the accumulator, objects get a reference, and
 * strings and BigInts get a value holder. A group that holds nothing is skipped by later
 * callbacks.
 */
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
  // Without an inverse function, inverse_ stays an empty CallTarget.
  if (IsFunction(env, inverse)) inverse_ = CallTarget(env, inverse);
  if (invokeResult_) result_ = Napi::Persistent(Napi::Function(env, result));
}

CustomAggregate::~CustomAggregate() {
  // Frees the holder made for the start value in the initializer list.
  napi_delete_reference(env_, start_);
}

CustomAggregate::Accumulator* CustomAggregate::StartAccumulator(sqlite3_context* context,
                                                                Accumulator* accumulator) {
  // The accumulator lives in SQLite's per-group memory, so it must stay small; the build fails if
  // it grows past 32 bytes.
  static_assert(sizeof(Accumulator) <= 32);
  if (accumulator == nullptr) {
    sqlite3_result_error_nomem(context);
    return nullptr;
  }
  // The accumulator is marked as started before start runs, so a throwing start is not retried on
  // the next row. Held stays kNothing, and every later step of the group returns early.
  accumulator->initialized = true;
  napi_value value = HeldValue(env_, start_);
  // Without a start function the start value itself is stored. An object start value is therefore
  // the same object for every group, referenced rather than copied.
  if (invokeStart_) {
    if (napi_call_function(env_, Undefined(env_), value, 0, nullptr, &value) != napi_ok) {
      PropagateJSError(context);
      return accumulator;
    }
  }
  napi_valuetype type = napi_undefined;
  napi_typeof(env_, value, &type);
  Store(*accumulator, value, type);
  return accumulator;
}

void CustomAggregate::ReleaseAccumulator(Accumulator* accumulator) {
  // Any change to an accumulator invalidates the cached number handle of xStepBase.
  lastNumberOf_ = nullptr;
  if (accumulator == nullptr || accumulator->held == Held::kNothing) return;
  if (accumulator->ref != nullptr) napi_delete_reference(env_, accumulator->ref);
  accumulator->ref = nullptr;
  accumulator->held = Held::kNothing;
}

void CustomAggregate::StoreNumber(Accumulator& accumulator, double number) {
  lastNumberOf_ = nullptr;
  // Going from kNumber to kNumber has nothing to free, so the release is skipped.
  if (accumulator.held != Held::kNumber) ReleaseAccumulator(&accumulator);
  accumulator.number = number;
  accumulator.held = Held::kNumber;
}

napi_value CustomAggregate::LoadOther(const Accumulator& accumulator) const {
  napi_value value = nullptr;
  switch (accumulator.held) {
    case Held::kNumber:
      napi_create_double(env_, accumulator.number, &value);
      break;
    case Held::kBoolean:
      // Booleans are kept in number as 1 or 0.
      napi_get_boolean(env_, accumulator.number != 0, &value);
      break;
    case Held::kNull:
      napi_get_null(env_, &value);
      break;
    case Held::kReference:
      napi_get_reference_value(env_, accumulator.ref, &value);
      break;
    case Held::kHolder:
      value = HeldValue(env_, accumulator.ref);
      break;
    default:
      napi_get_undefined(env_, &value);
      break;
  }
  return value;
}

void CustomAggregate::Store(Accumulator& accumulator, napi_value value, napi_valuetype type) {
  lastNumberOf_ = nullptr;
  switch (type) {
    case napi_number:
    case napi_boolean:
    case napi_null:
    case napi_undefined: {
      if (type == napi_number) {
        double number = 0;
        napi_get_value_double(env_, value, &number);
        StoreNumber(accumulator, number);
        return;
      }
      ReleaseAccumulator(&accumulator);
      if (type == napi_boolean) {
        bool flag = false;
        napi_get_value_bool(env_, value, &flag);
        accumulator.number = flag ? 1 : 0;
        accumulator.held = Held::kBoolean;
      } else {
        accumulator.held = type == napi_null ? Held::kNull : Held::kUndefined;
      }
      return;
    }
    case napi_object:
    case napi_function:
    case napi_symbol:
    case napi_external: {
      // Storing the same object again would delete and recreate its reference; keeping the
      // reference avoids that. Its count of 1 keeps the object alive between calls, after the
      // napi_value handles of earlier scopes are gone.
      if (accumulator.held == Held::kReference) {
        // A step that hands back the object it was given keeps its reference.
        napi_value current = nullptr;
        bool same = false;
        napi_get_reference_value(env_, accumulator.ref, &current);
        if (current != nullptr && napi_strict_equals(env_, current, value, &same) == napi_ok &&
            same) {
          return;
        }
      }
      ReleaseAccumulator(&accumulator);
      if (napi_create_reference(env_, value, 1, &accumulator.ref) == napi_ok) {
        accumulator.held = Held::kReference;
      }
      return;
    }
    default:
      // Strings and BigInts: Node-API 10 keeps references to objects only.
      if (accumulator.held == Held::kHolder) {
        // An existing holder is reused by replacing its value, rather than being freed and made
        // anew.
        SetHeldValue(env_, accumulator.ref, value);
        return;
      }
      ReleaseAccumulator(&accumulator);
      accumulator.ref = HoldValue(env_, value);
      accumulator.held = Held::kHolder;
      return;
  }
}

void CustomAggregate::PropagateJSError(sqlite3_context* context) {
  auto* accumulator = static_cast<Accumulator*>(sqlite3_aggregate_context(context, 0));
  // Releasing marks the group as holding nothing, so its later steps skip JavaScript while the
  // error propagates.
  ReleaseAccumulator(accumulator);
  CustomFunction::PropagateJSError(context);
}

void CustomAggregate::xStepBase(sqlite3_context* context, int argc, sqlite3_value** argv,
                                CallTarget& target) {
  CallbackScope scope(env_, addon_);
  Accumulator* accumulator = GetAccumulator(context);
  // kNothing means the start failed or an earlier callback of this group threw.
  if (accumulator == nullptr || accumulator->held == Held::kNothing) return;
  uint64_t generation = scope.Generation();
  // Reusing lastNumber_ is valid only for the same accumulator in the same non-zero generation,
  // where the handle from the previous step is still alive. Example: a sum over rows in one batch
  // scope passes each step's returned number straight to the next step.
  napi_value current =
      accumulator == lastNumberOf_ && generation != 0 && generation == lastNumberGeneration_
          ? lastNumber_
          : Load(*accumulator);
  napi_value function = nullptr;
  napi_value receiver = nullptr;
  target.Get(env_, generation, function, receiver);
  napi_value next = nullptr;
  if (CallWithArguments(env_, receiver, function, current, argc, argv, safeIntegers_, &next) !=
      napi_ok) {
    PropagateJSError(context);
    return;
  }
  // Numbers first: reading one fails cleanly for any other value.
  double number = 0;
  if (napi_get_value_double(env_, next, &number) == napi_ok) {
    // StoreNumber clears the cache, so the cache is filled again only after the store.
    StoreNumber(*accumulator, number);
    lastNumberOf_ = accumulator;
    lastNumberGeneration_ = generation;
    lastNumber_ = next;
    return;
  }
  napi_valuetype type = napi_undefined;
  napi_typeof(env_, next, &type);
  // A step that returns undefined keeps the previous value, so a step may change an object
  // accumulator in place and return nothing.
  if (type == napi_undefined) return;
  Store(*accumulator, next, type);
}

void CustomAggregate::xValueBase(sqlite3_context* context, bool isFinal) {
  CallbackScope scope(env_, addon_);
  Accumulator* accumulator = GetAccumulator(context);
  if (accumulator == nullptr || accumulator->held == Held::kNothing) return;
  // xValue marks the group as a window; its later xFinal then only frees the accumulator.
  if (!isFinal) {
    accumulator->isWindow = true;
  } else if (accumulator->isWindow) {
    // A window's values were all given by xValue already.
    ReleaseAccumulator(accumulator);
    return;
  }
  napi_value value = Load(*accumulator);
  if (invokeResult_) {
    // result is called with the held value as its single argument and undefined as this, and its
    // return value replaces value.
    if (napi_call_function(env_, Undefined(env_), result_.Value(), 1, &value, &value) != napi_ok) {
      PropagateJSError(context);
      return;
    }
  }
  if (!Data::ResultValueFromJS(env_, context, value, this)) return;
  // Only xFinal frees the accumulator; after xValue the window keeps running with the same value.
  if (isFinal) ReleaseAccumulator(accumulator);
}

void CustomAggregate::xStep(sqlite3_context* context, int argc, sqlite3_value** argv) {
  // The function's user data is read back as the CustomAggregate it belongs to.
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

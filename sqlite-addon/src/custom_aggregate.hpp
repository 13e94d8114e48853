#pragma once

#include "custom_function.hpp"

namespace merbit::sqlite {

// A user aggregate, usable as a window function when it has an inverse.
// Accumulators live in SQLite's per-group memory.
class CustomAggregate : public CustomFunction {
 public:
  CustomAggregate(napi_env env, Database* db, const char* name, napi_value start, napi_value step,
                  napi_value inverse, napi_value result, bool safeIntegers);
  ~CustomAggregate() override;

  static void xStep(sqlite3_context* context, int argc, sqlite3_value** argv);
  static void xInverse(sqlite3_context* context, int argc, sqlite3_value** argv);
  static void xValue(sqlite3_context* context);
  static void xFinal(sqlite3_context* context);

  void PropagateJSError(sqlite3_context* context) override;

 private:
  // What the accumulator holds. Primitives without identity are kept
  // natively, so that a step of a numeric aggregate reads and writes no
  // JavaScript property; objects, functions and symbols by a reference to
  // them; strings and BigInts in a value holder (value_holder.hpp).
  enum class Held : uint8_t { kNothing, kUndefined, kNull, kBoolean, kNumber, kReference, kHolder };

  // Zero at first: SQLite clears the per-group memory.
  struct Accumulator {
    napi_ref ref;
    double number;
    Held held;
    bool initialized;
    bool isWindow;
  };

  // The group's accumulator, started on first use; nullptr when SQLite is
  // out of memory.
  Accumulator* GetAccumulator(sqlite3_context* context) {
    auto* accumulator =
        static_cast<Accumulator*>(sqlite3_aggregate_context(context, sizeof(Accumulator)));
    if (accumulator != nullptr && accumulator->initialized) return accumulator;
    return StartAccumulator(context, accumulator);
  }
  Accumulator* StartAccumulator(sqlite3_context* context, Accumulator* accumulator);
  void ReleaseAccumulator(Accumulator* accumulator);
  napi_value Load(const Accumulator& accumulator) const {
    if (accumulator.held != Held::kNumber) return LoadOther(accumulator);
    napi_value value = nullptr;
    napi_create_double(env_, accumulator.number, &value);
    return value;
  }
  napi_value LoadOther(const Accumulator& accumulator) const;
  // Replaces the held value; type is value's.
  void Store(Accumulator& accumulator, napi_value value, napi_valuetype type);
  void StoreNumber(Accumulator& accumulator, double number);
  void xStepBase(sqlite3_context* context, int argc, sqlite3_value** argv, CallTarget& target);
  void xValueBase(sqlite3_context* context, bool isFinal);

  // The number the last step returned, as its handle, for the next step of
  // the same accumulator in the same batch scope: loading the accumulator
  // anew would make a heap number for every row whose value is not a small
  // integer. Dropped whenever the accumulator changes otherwise.
  Accumulator* lastNumberOf_ = nullptr;
  uint64_t lastNumberGeneration_ = 0;
  napi_value lastNumber_ = nullptr;

  bool invokeResult_;
  bool invokeStart_;
  CallTarget inverse_;
  Napi::FunctionReference result_;
  napi_ref start_;
};

}  // namespace merbit::sqlite

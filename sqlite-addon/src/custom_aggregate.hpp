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
  struct Accumulator {
    napi_ref value;  // a value holder, see value_holder.hpp
    bool initialized;
    bool isWindow;
  };

  Accumulator* GetAccumulator(sqlite3_context* context);
  void ReleaseAccumulator(Accumulator* accumulator);
  void xStepBase(sqlite3_context* context, int argc, sqlite3_value** argv,
                 const Napi::FunctionReference& function);
  void xValueBase(sqlite3_context* context, bool isFinal);

  bool invokeResult_;
  bool invokeStart_;
  Napi::FunctionReference inverse_;
  Napi::FunctionReference result_;
  napi_ref start_;
};

}  // namespace merbit::sqlite

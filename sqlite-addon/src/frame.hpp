#pragma once

// The checks and helpers every native entry point starts with.

#include <napi.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "addon.hpp"

namespace merbit::sqlite {

napi_value ThrowError(napi_env env, const char* message);
napi_value ThrowTypeError(napi_env env, const char* message);
napi_value ThrowRangeError(napi_env env, const char* message);
inline napi_value ThrowError(napi_env env, const std::string& m) {
  return ThrowError(env, m.c_str());
}
inline napi_value ThrowTypeError(napi_env env, const std::string& m) {
  return ThrowTypeError(env, m.c_str());
}
inline napi_value ThrowRangeError(napi_env env, const std::string& m) {
  return ThrowRangeError(env, m.c_str());
}

bool IsExceptionPending(napi_env env);
napi_value Undefined(napi_env env);

// Defines key as an enumerable, read-only, non-configurable data property.
void SetFrozen(napi_env env, napi_value object, napi_value key, napi_value value);

// Defines key (a string) as an ordinary writable, enumerable, configurable
// own property. Unlike assignment it never runs a setter that JavaScript put
// on a prototype, so building a result runs no JavaScript.
void DefineValue(napi_env env, napi_value object, napi_value key, napi_value value);
void DefineElement(napi_env env, napi_value array, uint32_t index, napi_value value);
// A new plain object with these members, defined as by DefineValue.
napi_value MakeRecord(napi_env env,
                      std::initializer_list<std::pair<napi_value, napi_value>> members);

// Constructs an instance of cls with no arguments; nullptr when it threw.
napi_value SafeConstruct(napi_env env, napi_value cls);

// A class called without `new`.
bool RefuseCallWithoutNew(const Napi::CallbackInfo& info);

// The native object of self when self is the object last proven, else nullptr.
void* RecallThis(napi_env env, LastThis& last, napi_value self);
void RememberThis(napi_env env, LastThis& last, napi_value self, void* native);

// User code that SQLite calls back (functions, aggregates) needs a handle
// scope per call, or the handles of a long step pile up without bound; but
// opening and closing one costs as much as a third of a short call. A
// ScopeBatch, held by native code around one step of a statement, lets
// those calls share one scope that is renewed every kCalls calls. It is
// sound because nothing else makes handles while SQLite steps: the step's
// own results are read after it returns (the batch is closed by then), and
// native code that JavaScript calls in the middle starts with no batch
// (BatchBarrier), so it never renews a scope beneath its own.
class ScopeBatch {
 public:
  ScopeBatch(napi_env env, Addon* addon) : env_(env), addon_(addon), outer_(addon->scopeBatch) {
    addon->scopeBatch = this;
  }
  ~ScopeBatch() {
    if (scope_ != nullptr) napi_close_handle_scope(env_, scope_);
    addon_->scopeBatch = outer_;
  }
  ScopeBatch(const ScopeBatch&) = delete;
  ScopeBatch& operator=(const ScopeBatch&) = delete;

  // Called as a callback starts: its handles go into the batch's scope.
  void Enter() {
    if (scope_ != nullptr) {
      if (++calls_ < kCalls) return;
      napi_close_handle_scope(env_, scope_);
      scope_ = nullptr;
    }
    calls_ = 0;
    napi_open_handle_scope(env_, &scope_);
    generation_ = ++addon_->scopeGenerations;
  }
  // Unique to the scope open now, for as long as the module lives: a handle
  // made under this number stays valid while Generation() returns it.
  uint64_t Generation() const { return generation_; }

 private:
  static constexpr unsigned kCalls = 256;
  napi_env env_;
  Addon* addon_;
  ScopeBatch* outer_;
  napi_handle_scope scope_ = nullptr;
  unsigned calls_ = 0;
  uint64_t generation_ = 0;
};

// Every native entry hides the batch of any native call it interrupts.
class BatchBarrier {
 public:
  explicit BatchBarrier(Addon* addon) : addon_(addon), outer_(addon->scopeBatch) {
    addon->scopeBatch = nullptr;
  }
  ~BatchBarrier() { addon_->scopeBatch = outer_; }
  BatchBarrier(const BatchBarrier&) = delete;
  BatchBarrier& operator=(const BatchBarrier&) = delete;

 private:
  Addon* addon_;
  ScopeBatch* outer_;
};

// The handle scope of one call of user code: the running step's batch, or a
// scope of its own when no batch is running.
class CallbackScope {
 public:
  CallbackScope(napi_env env, Addon* addon) : env_(env) {
    if (addon->scopeBatch != nullptr) {
      addon->scopeBatch->Enter();
      generation_ = addon->scopeBatch->Generation();
    } else {
      napi_open_handle_scope(env, &own_);
    }
  }
  ~CallbackScope() {
    if (own_ != nullptr) napi_close_handle_scope(env_, own_);
  }
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;

  // The batch scope's generation, or 0 in a scope of its own (whose handles
  // die with this call, so nothing made in it may be kept).
  uint64_t Generation() const { return generation_; }

 private:
  napi_env env_;
  napi_handle_scope own_ = nullptr;
  uint64_t generation_ = 0;
};

// The native entry of every method and getter: proves that `this` carries the
// class's type tag before touching the wrapped object (or is one of the last
// two objects so proven, see LastThis).
template <class C, napi_value (C::*Method)(const Napi::CallbackInfo&)>
napi_value TypeSafeCallback(napi_env env, napi_callback_info cbinfo) {
  Napi::CallbackInfo info(env, cbinfo);
  auto* addon = static_cast<Addon*>(info.Data());
  BatchBarrier barrier(addon);
  LastThis& last = addon->lastThis[C::CLASS_INDEX];
  void* native = RecallThis(env, last, info.This());
  if (native == nullptr) {
    bool tagged = false;
    if (napi_check_object_type_tag(env, info.This(), &C::TYPE_TAG, &tagged) != napi_ok || !tagged) {
      return ThrowTypeError(env, "Illegal invocation");
    }
    if (napi_unwrap(env, info.This(), &native) != napi_ok || native == nullptr) {
      return Undefined(env);
    }
    RememberThis(env, last, info.This(), native);
  }
  return (static_cast<C*>(native)->*Method)(info);
}

// A static entry (constructors, initialize).
template <napi_value (*Function)(const Napi::CallbackInfo&)>
napi_value StaticCallback(napi_env env, napi_callback_info cbinfo) {
  Napi::CallbackInfo info(env, cbinfo);
  BatchBarrier barrier(static_cast<Addon*>(info.Data()));
  return Function(info);
}

template <class C, napi_value (C::*Method)(const Napi::CallbackInfo&)>
napi_property_descriptor MethodDescriptor(const char* name, Addon* addon) {
  return {
      name,
      nullptr,
      TypeSafeCallback<C, Method>,
      nullptr,
      nullptr,
      nullptr,
      static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable),
      addon};
}

template <class C, napi_value (C::*Getter)(const Napi::CallbackInfo&)>
napi_property_descriptor GetterDescriptor(const char* name, Addon* addon) {
  return {name,    nullptr, nullptr,         TypeSafeCallback<C, Getter>,
          nullptr, nullptr, napi_enumerable, addon};
}

// Wraps native in object under tag; the object owns it from then on (its
// finalizer destroys it). The pointer, or nullptr when wrapping failed (native
// is destroyed then).
template <class C>
C* WrapTagged(napi_env env, napi_value object, std::unique_ptr<C> native) {
  auto finalize = [](napi_env, void* data, void*) {
    std::unique_ptr<C> owned(static_cast<C*>(data));
  };
  if (napi_wrap(env, object, native.get(), finalize, nullptr, nullptr) != napi_ok) return nullptr;
  napi_type_tag_object(env, object, &C::TYPE_TAG);
  return native.release();
}

// A constructor that fails after wrapping destroys the native object at once.
template <class C>
void DestroyWrapped(napi_env env, napi_value object) {
  void* native = nullptr;
  if (napi_remove_wrap(env, object, &native) == napi_ok) {
    std::unique_ptr<C> owned(static_cast<C*>(native));
  }
}

// Constructs cls for a method of owner (a native object of class Owner) that
// passes its own call on to the constructor; see ConstructingCall.
template <class C, class Owner>
napi_value ConstructFor(const Napi::CallbackInfo& info, Owner* owner, napi_value cls) {
  Addon* addon = static_cast<Addon*>(info.Data());
  addon->constructingCall = {&info, C::CLASS_INDEX, Owner::CLASS_INDEX, owner};
  napi_value instance = SafeConstruct(info.Env(), cls);
  addon->constructingCall = {};
  return instance;
}

// The start of a constructor of class C that only a method of class Owner may
// call (through ConstructFor): takes the constructing call, and returns that
// call and the owner, or nullptr after throwing `refusal` when there is no
// constructing call for class C.
template <class C, class Owner>
Owner* ConstructingOwner(const Napi::CallbackInfo& info, const char* refusal,
                         const Napi::CallbackInfo*& call) {
  if (RefuseCallWithoutNew(info)) return nullptr;
  Addon* addon = static_cast<Addon*>(info.Data());
  ConstructingCall taken = addon->constructingCall;
  addon->constructingCall = {};
  if (taken.call == nullptr || taken.owner == nullptr || taken.classIndex != C::CLASS_INDEX ||
      taken.ownerClassIndex != Owner::CLASS_INDEX) {
    ThrowTypeError(info.Env(), refusal);
    return nullptr;
  }
  call = taken.call;
  return static_cast<Owner*>(taken.owner);
}

}  // namespace merbit::sqlite

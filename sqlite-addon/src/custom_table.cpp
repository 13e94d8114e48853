/*
 * Lets JavaScript define table-valued virtual tables for SQLite. On connect, a factory function
 * gets the module arguments and returns a description: the declaration, a generator function, the
 * parameter column names, a safe-integers setting and a direct-only flag. xBestIndex turns
 * equality constraints on the leading parameter columns into a bit plan. xFilter converts their
 * values and calls the generator, xNext walks the returned iterator one record at a time, and
 * xColumn reads elements of the current record. VTab and Cursor objects are heap allocations
 * handed to SQLite and freed in xDisconnect and xClose.
 */
#include "custom_table.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "args.hpp"
#include "custom_function.hpp"
#include "data.hpp"
#include "database.hpp"
#include "frame.hpp"
#include "value_holder.hpp"

namespace merbit::sqlite {

struct CustomTable::VTab {
  // base must remain the first member, since the callbacks get SQLite's sqlite3_vtab pointer and
  // cast it back to VTab.
  sqlite3_vtab base;
  CustomTable* parent;
  // The first paramCount declared columns are the parameter columns.
  int paramCount;
  bool safeIntegers;
  Napi::FunctionReference generator;
  std::vector<std::string> paramNames;
};

struct CustomTable::Cursor {
  // base must remain the first member, since the callbacks cast the sqlite3_vtab_cursor back to
  // Cursor.
  sqlite3_vtab_cursor base;
  napi_ref iterator;
  napi_ref next;
  napi_ref row;  // a value holder
  // Counts the rows yielded since the last xFilter, so the first row gets 1.
  sqlite3_int64 rowid;
  bool done;
};

namespace {

void Release(napi_env env, napi_ref& ref) {
  // The reference is nulled, so releasing twice or releasing an unset reference does nothing.
  if (ref != nullptr) napi_delete_reference(env, ref);
  ref = nullptr;
}

napi_ref Keep(napi_env env, napi_value value) {
  napi_ref ref = nullptr;
  // A count of 1 keeps the value alive beyond the handle scope of the callback that made it.
  napi_create_reference(env, value, 1, &ref);
  return ref;
}

napi_valuetype TypeOf(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  napi_typeof(env, value, &type);
  return type;
}

// Converts a yielded column and reports failures as the pending exception.
class TableConverter : public DataConverter {
 public:
  TableConverter(Database* db, const std::string& module) : db_(db), module_(module) {}
  // Only raises the exception; xColumn returns SQLITE_ERROR itself.
  void PropagateJSError(sqlite3_context*) override { db_->RaiseJsError(); }
  std::string GetDataErrorPrefix() const override {
    return "Virtual table module \"" + module_ + "\" yielded";
  }

 private:
  Database* db_;
  // A reference to the table's name, so a converter must not outlive its CustomTable; xColumn
  // keeps it on the stack.
  const std::string& module_;
};

}  // namespace

// The callbacks this table has; SQLite leaves every other one alone.
const sqlite3_module CustomTable::MODULE = [] {
  // Zero-initialised, so every callback not set below is null.
  sqlite3_module module{};
  module.xCreate = xCreate;
  module.xConnect = xConnect;
  module.xBestIndex = xBestIndex;
  module.xDisconnect = xDisconnect;
  // xDestroy is xDisconnect too: the table stores nothing of its own, so dropping it only frees
  // the VTab.
  module.xDestroy = xDisconnect;
  module.xOpen = xOpen;
  module.xClose = xClose;
  module.xFilter = xFilter;
  module.xNext = xNext;
  module.xEof = xEof;
  module.xColumn = xColumn;
  module.xRowid = xRowid;
  return module;
}();

// Without a create function SQLite offers the table only under the module's
// own name.
const sqlite3_module CustomTable::EPONYMOUS_MODULE = [] {
  sqlite3_module module = MODULE;
  module.xCreate = nullptr;
  return module;
}();

CustomTable::CustomTable(napi_env env, Addon* addon, Database* db, const char* name,
                         napi_value factory)
    : addon_(addon),
      env_(env),
      db_(db),
      name_(name),
      factory_(Napi::Persistent(Napi::Function(env, factory))) {}

void CustomTable::Destructor(void* self) {
  std::unique_ptr<CustomTable> owned(static_cast<CustomTable*>(self));
}

int CustomTable::RaisedInJS() {
  // Hands the pending JavaScript exception to the Database and gives SQLITE_ERROR for SQLite to
  // return.
  db_->RaiseJsError();
  return SQLITE_ERROR;
}

// Does what xConnect does, but is a function of its own: SQLite treats a
// module whose xCreate is xConnect as eponymous too.
int CustomTable::xCreate(sqlite3* connection, void* data, int argc, const char* const* argv,
                         sqlite3_vtab** out, char** error) {
  return xConnect(connection, data, argc, argv, out, error);
}

int CustomTable::xConnect(sqlite3* connection, void* data, int argc, const char* const* argv,
                          sqlite3_vtab** out, char** error) {
  auto* self = static_cast<CustomTable*>(data);
  napi_env env = self->env_;
  Napi::HandleScope scope(env);
  // SQLite's argv holds the module name, the database name, the table name and then the module
  // arguments, and all of them are passed to the factory as strings.
  std::vector<napi_value> args(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    napi_create_string_utf8(env, argv[i], NAPI_AUTO_LENGTH, &args[static_cast<size_t>(i)]);
  }
  napi_value description = nullptr;
  if (napi_call_function(env, Undefined(env), self->factory_.Value(), args.size(), args.data(),
                         &description) != napi_ok) {
    return self->RaisedInJS();
  }
  // The expected shape is [declaration, generator, parameter names, safe-integers setting,
  // direct-only flag]. When description is not an array, the elements stay null and valid is false
  // before any of them is typed.
  napi_value elements[5] = {};
  bool isArray = false;
  napi_is_array(env, description, &isArray);
  // Missing elements read as undefined and fail the checks below.
  for (uint32_t i = 0; isArray && i < 5; ++i) {
    if (napi_get_element(env, description, i, &elements[i]) != napi_ok) return self->RaisedInJS();
  }
  bool valid = isArray && TypeOf(env, elements[0]) == napi_string &&
               TypeOf(env, elements[1]) == napi_function && IsInt32(env, elements[3]) &&
               TypeOf(env, elements[4]) == napi_boolean;
  bool namesArray = false;
  if (valid) napi_is_array(env, elements[2], &namesArray);
  std::vector<std::string> names;
  if (namesArray) {
    uint32_t count = 0;
    napi_get_array_length(env, elements[2], &count);
    // Every parameter name must be a string, and the loop stops at the first one that is not.
    for (uint32_t i = 0; i < count && valid; ++i) {
      napi_value name = nullptr;
      if (napi_get_element(env, elements[2], i, &name) != napi_ok) return self->RaisedInJS();
      valid = TypeOf(env, name) == napi_string;
      if (valid) names.push_back(Utf8(env, name));
    }
  }
  // A names element that is not an array also counts as an invalid description.
  if (!valid || !namesArray) {
    *error = sqlite3_mprintf("virtual table module \"%s\" gave an invalid table description",
                             self->name_.c_str());
    return SQLITE_ERROR;
  }
  int32_t safeSetting = 0;
  bool directOnly = false;
  napi_get_value_int32(env, elements[3], &safeSetting);
  napi_get_value_bool(env, elements[4], &directOnly);

  std::string declaration = Utf8(env, elements[0]);
  // On failure SQLite's own message is replaced by one naming the table, argv[2].
  if (sqlite3_declare_vtab(connection, declaration.c_str()) != SQLITE_OK) {
    *error = sqlite3_mprintf("failed to declare virtual table \"%s\"", argv[2]);
    return SQLITE_ERROR;
  }
  // SQLITE_VTAB_DIRECTONLY keeps the table out of triggers and views.
  if (directOnly && sqlite3_vtab_config(connection, SQLITE_VTAB_DIRECTONLY) != SQLITE_OK) {
    *error = sqlite3_mprintf("failed to configure virtual table \"%s\"", argv[2]);
    return SQLITE_ERROR;
  }
  // SQLite holds it until xDisconnect.
  auto* vtab = std::make_unique<VTab>().release();
  vtab->parent = self;
  vtab->paramCount = static_cast<int>(names.size());
  // The int32 setting resolves as in ResolveSafeIntegers, where a value above 1 means the database
  // default.
  vtab->safeIntegers = ResolveSafeIntegers(safeSetting, self->db_);
  vtab->generator = Napi::Persistent(Napi::Function(env, elements[1]));
  vtab->paramNames = std::move(names);
  *out = &vtab->base;
  return SQLITE_OK;
}

int CustomTable::xBestIndex(sqlite3_vtab* base, sqlite3_index_info* info) {
  auto* vtab = reinterpret_cast<VTab*>(base);
  std::vector<std::pair<int, int>> used;  // (parameter column, constraint position)
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& constraint = info->aConstraint[i];
    // LIMIT and OFFSET are left to SQLite.
    if (constraint.op == SQLITE_INDEX_CONSTRAINT_LIMIT ||
        constraint.op == SQLITE_INDEX_CONSTRAINT_OFFSET) {
      continue;
    }
    // Constraints on other columns are left for SQLite to check on each row.
    if (constraint.iColumn < 0 || constraint.iColumn >= vtab->paramCount) continue;
    // A parameter is an input to the generator, so only equality can supply its value; any other
    // operator fails the statement.
    if (constraint.op != SQLITE_INDEX_CONSTRAINT_EQ) {
      sqlite3_free(base->zErrMsg);
      base->zErrMsg = sqlite3_mprintf(
          "virtual table parameter \"%s\" can only be constrained by the '=' operator",
          vtab->paramNames[static_cast<size_t>(constraint.iColumn)].c_str());
      return SQLITE_ERROR;
    }
    // SQLITE_CONSTRAINT tells SQLite this plan cannot be used, so it tries another plan in which
    // the constraint is usable.
    if (!constraint.usable) return SQLITE_CONSTRAINT;
    used.emplace_back(constraint.iColumn, i);
  }
  // Sorting by column, then position, lets the first constraint of each column win and hands out
  // argvIndex in column order, which xFilter relies on.
  std::sort(used.begin(), used.end());
  int argumentCount = 0;
  int lastColumn = -1;
  unsigned plan = 0;
  for (auto [column, position] : used) {
    // A later equality on the same column is neither passed on nor omitted, so SQLite still checks
    // it.
    if (column == lastColumn) continue;
    lastColumn = column;
    info->aConstraintUsage[position].argvIndex = ++argumentCount;
    info->aConstraintUsage[position].omit = 1;
    // Example: equalities on columns 0 and 2 give argvIndex 1 and 2, plan 0b101 = 5 and a cost of
    // 1e9 / 3.
    plan |= 1u << (column % 32);
  }
  info->idxNum = static_cast<int>(plan);
  // More supplied parameters give a lower cost, so SQLite favours plans that pass them all.
  info->estimatedCost = 1000000000.0 / (argumentCount + 1);
  info->estimatedRows = 1000000000 / (argumentCount + 1);
  return SQLITE_OK;
}

int CustomTable::xDisconnect(sqlite3_vtab* base) {
  std::unique_ptr<VTab> owned(reinterpret_cast<VTab*>(base));
  return SQLITE_OK;
}

int CustomTable::xOpen(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
  // SQLite holds it until xClose.
  auto* cursor = std::make_unique<Cursor>().release();
  *out = &cursor->base;
  return SQLITE_OK;
}

int CustomTable::xClose(sqlite3_vtab_cursor* base) {
  std::unique_ptr<Cursor> cursor(reinterpret_cast<Cursor*>(base));
  // The env is read from the owning table before the cursor is freed at return.
  napi_env env = reinterpret_cast<VTab*>(base->pVtab)->parent->env_;
  Release(env, cursor->iterator);
  Release(env, cursor->next);
  Release(env, cursor->row);
  return SQLITE_OK;
}

int CustomTable::xFilter(sqlite3_vtab_cursor* base, int idxNum, const char*, int argc,
                         sqlite3_value** argv) {
  auto* cursor = reinterpret_cast<Cursor*>(base);
  auto* vtab = reinterpret_cast<VTab*>(base->pVtab);
  CustomTable* self = vtab->parent;
  napi_env env = self->env_;
  Napi::HandleScope scope(env);
  // xFilter may run again on the same cursor to restart the scan, so the previous iterator and row
  // are dropped first.
  Release(env, cursor->iterator);
  Release(env, cursor->next);
  Release(env, cursor->row);
  cursor->rowid = 0;
  cursor->done = false;

  auto plan = static_cast<unsigned>(idxNum);
  // Parameters with no constraint are passed as undefined.
  std::vector<napi_value> args(static_cast<size_t>(vtab->paramCount), Undefined(env));
  int supplied = 0;
  for (int i = 0; i < vtab->paramCount; ++i) {
    // Argument values arrive in column order, matching xBestIndex. Example: plan 5 with argv [x,
    // y] gives args [x, undefined, y].
    if ((plan & (1u << (i % 32))) == 0 || supplied >= argc) continue;
    sqlite3_value* value = argv[supplied++];
    // Nothing equals NULL: the scan is empty and JavaScript is not called.
    if (sqlite3_value_type(value) == SQLITE_NULL) {
      cursor->done = true;
      return SQLITE_OK;
    }
    args[static_cast<size_t>(i)] = Data::GetValueJS(env, value, vtab->safeIntegers);
  }
  napi_value iterator = nullptr;
  // The generator is called with undefined as this.
  if (napi_call_function(env, Undefined(env), vtab->generator.Value(), args.size(), args.data(),
                         &iterator) != napi_ok) {
    return self->RaisedInJS();
  }
  napi_value next = nullptr;
  if (TypeOf(env, iterator) != napi_object ||
      napi_get_named_property(env, iterator, "next", &next) != napi_ok ||
      TypeOf(env, next) != napi_function) {
    // When reading "next" threw, that exception is kept rather than replaced.
    if (!IsExceptionPending(env)) {
      ThrowTypeError(env, "Virtual table module \"" + self->name_ +
                              "\" did not return an iterator from its generator");
    }
    return self->RaisedInJS();
  }
  cursor->iterator = Keep(env, iterator);
  cursor->next = Keep(env, next);
  // Fetches the first record, so xEof is correct straight after xFilter.
  return xNext(base);
}

int CustomTable::xNext(sqlite3_vtab_cursor* base) {
  auto* cursor = reinterpret_cast<Cursor*>(base);
  CustomTable* self = reinterpret_cast<VTab*>(base->pVtab)->parent;
  napi_env env = self->env_;
  Napi::HandleScope scope(env);
  napi_value iterator = nullptr;
  napi_value next = nullptr;
  napi_value record = nullptr;
  napi_get_reference_value(env, cursor->iterator, &iterator);
  napi_get_reference_value(env, cursor->next, &next);
  // next is called with the iterator as this, as the iterator protocol requires.
  if (napi_call_function(env, iterator, next, 0, nullptr, &record) != napi_ok) {
    return self->RaisedInJS();
  }
  napi_value done = nullptr;
  napi_value value = nullptr;
  if (TypeOf(env, record) != napi_object) {
    ThrowTypeError(env, "Virtual table module \"" + self->name_ + "\" yielded an invalid record");
    return self->RaisedInJS();
  }
  if (napi_get_named_property(env, record, "done", &done) != napi_ok) return self->RaisedInJS();
  bool isDone = false;
  // done is coerced like a JavaScript truth test, so a missing done means the iterator is not
  // finished.
  napi_coerce_to_bool(env, done, &done);
  napi_get_value_bool(env, done, &isDone);
  if (isDone) {
    cursor->done = true;
  } else {
    if (napi_get_named_property(env, record, "value", &value) != napi_ok) {
      return self->RaisedInJS();
    }
    Release(env, cursor->row);
    // The new holder replaces the last row's and keeps the yielded value alive until the next
    // record or xClose.
    cursor->row = HoldValue(env, value);
  }
  // Rows are numbered from 1 because xFilter reset the count to 0.
  cursor->rowid += 1;
  return SQLITE_OK;
}

int CustomTable::xEof(sqlite3_vtab_cursor* base) {
  return reinterpret_cast<Cursor*>(base)->done ? 1 : 0;
}

int CustomTable::xColumn(sqlite3_vtab_cursor* base, sqlite3_context* context, int column) {
  auto* cursor = reinterpret_cast<Cursor*>(base);
  CustomTable* self = reinterpret_cast<VTab*>(base->pVtab)->parent;
  napi_env env = self->env_;
  Napi::HandleScope scope(env);
  TableConverter converter(self->db_, self->name_);
  napi_value row = cursor->row != nullptr ? HeldValue(env, cursor->row) : nullptr;
  // Each yielded value must be an object, normally an array, and column indexes it over all
  // declared columns.
  if (row == nullptr || TypeOf(env, row) != napi_object) {
    ThrowTypeError(env, converter.GetDataErrorPrefix() + " an invalid value");
    return self->RaisedInJS();
  }
  napi_value value = nullptr;
  if (napi_get_element(env, row, static_cast<uint32_t>(column), &value) != napi_ok) {
    return self->RaisedInJS();
  }
  // When the conversion fails, the converter has already raised the error.
  if (!Data::ResultValueFromJS(env, context, value, &converter)) return SQLITE_ERROR;
  return SQLITE_OK;
}

int CustomTable::xRowid(sqlite3_vtab_cursor* base, sqlite_int64* rowid) {
  *rowid = reinterpret_cast<Cursor*>(base)->rowid;
  return SQLITE_OK;
}

}  // namespace merbit::sqlite

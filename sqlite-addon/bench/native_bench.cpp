// The baseline of the sqlite-addon benchmark: the same workloads as
// bench/peers.js, on a file database with the same pragmas, written in plain
// C++ against the module's own SQLite build. Prints one line per workload:
// "<name> <median milliseconds of processor time>". all, iterate, function
// and aggregate make as many passes over the table per timed run as the
// node peers (PASSES in bench/peers.js; bench.js hands them over).
//
// usage: sqlite_bench_native <database file> [rows] [repeats]
//          [all passes] [iterate passes] [function passes] [aggregate passes]

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Closes the connection when a Connection goes out of scope, including a handle sqlite3_open
// returned along with a failure status.
struct ConnectionCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// SQLITE_ROW and SQLITE_DONE pass as well as SQLITE_OK, so one check serves prepare, exec and
// step; anything else throws with the connection's current error message.
void Check(sqlite3* db, int status) {
  if (status != SQLITE_OK && status != SQLITE_ROW && status != SQLITE_DONE) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
}

constexpr const char* kSchema = "CREATE TABLE t (id INTEGER PRIMARY KEY, text TEXT, real REAL)";

// As in bench/peers.js.
constexpr const char* kPragmas =
    "PRAGMA page_size = 4096; PRAGMA auto_vacuum = NONE; PRAGMA journal_mode = WAL; "
    "PRAGMA synchronous = NORMAL; PRAGMA cache_size = -16000; PRAGMA foreign_keys = ON; "
    "PRAGMA temp_store = MEMORY";

// Throws on a SQL error; the returned Statement owns the handle and finalizes it.
Statement Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  Check(db, sqlite3_prepare_v2(db, sql, -1, &raw, nullptr));
  return Statement(raw);
}

void Exec(sqlite3* db, const char* sql) {
  Check(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

Connection Open(const char* file) {
  sqlite3* raw = nullptr;
  int status = sqlite3_open(file, &raw);
  Connection db(raw);
  Check(db.get(), status);
  Exec(db.get(), kPragmas);
  Exec(db.get(), kSchema);
  return db;
}

struct Row {
  int64_t id;
  std::string text;
  double real;
};

// Outside the timed part, as in peers.js.
Statement EmptyTable(sqlite3* db) {
  // Dropping and recreating t gives each timed insert run an empty table, and the insert is
  // prepared afresh against the new table.
  Exec(db, "DROP TABLE t");
  Exec(db, kSchema);
  return Prepare(db, "INSERT INTO t VALUES (?, ?, ?)");
}

// All rows go in one transaction; row i is (i, "text-i", i * 0.5), so row 3 is (3, "text-3", 1.5).
void Insert(sqlite3* db, const Statement& insert, int64_t rows) {
  Exec(db, "BEGIN");
  // "text-" plus at most 20 characters of a long long and the terminator fit in 32 bytes.
  char text[32];
  for (int64_t i = 1; i <= rows; ++i) {
    int length = std::snprintf(text, sizeof text, "text-%lld", static_cast<long long>(i));
    sqlite3_bind_int64(insert.get(), 1, i);
    // SQLITE_TRANSIENT has SQLite copy the text, since the buffer is rewritten for the next row.
    sqlite3_bind_text(insert.get(), 2, text, length, SQLITE_TRANSIENT);
    sqlite3_bind_double(insert.get(), 3, static_cast<double>(i) * 0.5);
    Check(db, sqlite3_step(insert.get()));
    // Resetting lets the same statement run again; the next row's binds replace these.
    sqlite3_reset(insert.get());
  }
  Exec(db, "COMMIT");
}

Row ReadRow(sqlite3_stmt* statement) {
  // The text is copied by its byte count rather than up to a terminator.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
  return Row{sqlite3_column_int64(statement, 0),
             std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, 1))),
             sqlite3_column_double(statement, 2)};
}

// Like all(): every row materialised in one container.
size_t All(sqlite3* db) {
  Statement select = Prepare(db, "SELECT id, text, real FROM t");
  std::vector<Row> rows;
  while (sqlite3_step(select.get()) == SQLITE_ROW) rows.push_back(ReadRow(select.get()));
  return rows.size();
}

// Like iterate(): one row at a time, each made and dropped.
size_t Iterate(sqlite3* db) {
  Statement select = Prepare(db, "SELECT id, text, real FROM t");
  size_t seen = 0;
  while (sqlite3_step(select.get()) == SQLITE_ROW) {
    Row row = ReadRow(select.get());
    // Every inserted text is nonempty, so the count equals the number of rows read.
    seen += row.text.size() > 0 ? 1 : 0;
  }
  return seen;
}

size_t Lookups(sqlite3* db, int64_t rows, int64_t lookups) {
  Statement get = Prepare(db, "SELECT id, text, real FROM t WHERE id = ?");
  size_t found = 0;
  for (int64_t i = 0; i < lookups; ++i) {
    // Ids cycle through 1 to rows: with 10 rows, i = 1 gives 7919 % 10 + 1 = 10.
    sqlite3_bind_int64(get.get(), 1, (i * 7919) % rows + 1);
    if (sqlite3_step(get.get()) == SQLITE_ROW) {
      Row row = ReadRow(get.get());
      found += row.id > 0 ? 1 : 0;
    }
    sqlite3_reset(get.get());
  }
  return found;
}

// The argument count is ignored because add_one is registered with exactly one argument.
void AddOne(sqlite3_context* context, int, sqlite3_value** argv) {
  sqlite3_result_int64(context, sqlite3_value_int64(argv[0]) + 1);
}

void SumStep(sqlite3_context* context, int, sqlite3_value** argv) {
  // SQLite zero-fills this context on the first call for a group, so the sum starts at 0; a null
  // return skips the row.
  auto* sum = static_cast<int64_t*>(sqlite3_aggregate_context(context, sizeof(int64_t)));
  if (sum != nullptr) *sum += sqlite3_value_int64(argv[0]);
}

void SumFinal(sqlite3_context* context) {
  // Size 0 asks for the context without allocating it, so a sum over no rows reports 0.
  auto* sum = static_cast<int64_t*>(sqlite3_aggregate_context(context, 0));
  sqlite3_result_int64(context, sum != nullptr ? *sum : 0);
}

// Runs a query and returns the first column of its first row.
int64_t SingleValue(sqlite3* db, const char* sql) {
  Statement select = Prepare(db, sql);
  Check(db, sqlite3_step(select.get()));
  return sqlite3_column_int64(select.get(), 0);
}

// Processor time of the whole process: the build machines are shared, and
// wall time there mostly measures the neighbours.
double CpuMs() {
  // Processor time in milliseconds, e.g. 2 s and 500000 ns give 2000.5.
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// work, `count` times over.
std::function<void()> Passes(int count, std::function<void()> work) {
  return [count, work = std::move(work)] {
    for (int i = 0; i < count; ++i) work();
  };
}

double MedianMs(
    int repeats, const std::function<void()>& work, const std::function<void()>& setup = [] {}) {
  std::vector<double> times;
  // One warm-up, as the node peers get.
  setup();
  work();
  for (int i = 0; i < repeats; ++i) {
    setup();
    double start = CpuMs();
    work();
    times.push_back(CpuMs() - start);
  }
  std::sort(times.begin(), times.end());
  size_t mid = times.size() / 2;
  // An odd count takes the middle time and an even count averages the two middle ones, e.g. 1, 2,
  // 3, 9 gives 2.5.
  return times.size() % 2 != 0 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: sqlite_bench_native <database file> [rows] [repeats] [all passes] "
                 "[iterate passes] [function passes] [aggregate passes]\n");
    return 2;
  }
  // atoll and atoi yield 0 for text that is not a number, which the check below refuses.
  int64_t rows = argc > 2 ? std::atoll(argv[2]) : 300000;
  int repeats = argc > 3 ? std::atoi(argv[3]) : 5;
  int passes[4] = {1, 1, 1, 1};
  // Passes come from arguments 4 to 7 in the order all, iterate, function, aggregate; missing ones
  // stay 1.
  for (int i = 0; i < 4 && 4 + i < argc; ++i) passes[i] = std::atoi(argv[4 + i]);
  if (rows < 1 || repeats < 1 || *std::min_element(std::begin(passes), std::end(passes)) < 1) {
    std::fprintf(stderr, "sqlite_bench_native: rows, repeats and passes must be positive\n");
    return 2;
  }
  try {
    Connection db = Open(argv[1]);
    sqlite3* c = db.get();
    // add_one is a scalar function and sum_of an aggregate built from SumStep and SumFinal, both
    // taking one argument and marked deterministic.
    Check(c, sqlite3_create_function(c, "add_one", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                     AddOne, nullptr, nullptr));
    Check(c, sqlite3_create_function(c, "sum_of", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                     nullptr, SumStep, SumFinal));
    // Starts empty; the setup before every run, the warm-up included, finalizes the last insert
    // statement and prepares a new one.
    Statement insert;
    std::printf("insert %.3f\n", MedianMs(
                                     repeats, [&] { Insert(c, insert, rows); },
                                     [&] {
                                       insert.reset();
                                       insert = EmptyTable(c);
                                     }));
    std::printf("all %.3f\n", MedianMs(repeats, Passes(passes[0], [&] { All(c); })));
    std::printf("iterate %.3f\n", MedianMs(repeats, Passes(passes[1], [&] { Iterate(c); })));
    // get performs rows lookups per run and takes no pass count.
    std::printf("get %.3f\n", MedianMs(repeats, [&] { Lookups(c, rows, rows); }));
    std::printf("function %.3f\n", MedianMs(repeats, Passes(passes[2], [&] {
                                              SingleValue(c, "SELECT count(add_one(id)) FROM t");
                                            })));
    std::printf(
        "aggregate %.3f\n",
        MedianMs(repeats, Passes(passes[3], [&] { SingleValue(c, "SELECT sum_of(id) FROM t"); })));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "sqlite_bench_native: %s\n", error.what());
    return 1;
  }
  return 0;
}

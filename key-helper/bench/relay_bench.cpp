// Relay benchmark: the same small JSON-RPC requests sent through `merbit-key run` (a web
// connector) and by a plain libcurl client, against the local MCP test server.
//
//   relay_bench direct URL COUNT INFLIGHT
//   relay_bench relay  TOOL ACCOUNT COUNT INFLIGHT
//   relay_bench stream TOOL ACCOUNT MEGABYTES      (peak resident memory of the relay)
//
// INFLIGHT 1 sends one request after another; more keeps that many outstanding. Prints one
// line: mode, requests, seconds, requests per second (or the stream's figures).
#include <curl/curl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// Passed to posix_spawn so that the relay inherits this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The id tells the answers apart; relay uses -1 for its warm-up request.
std::string request(long id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/list"})";
}

// Only counts the reply bytes. Returning size * count tells libcurl that every byte was taken.
std::size_t keep(char* /*data*/, std::size_t size, std::size_t count, void* received) {
  *static_cast<std::size_t*>(received) += size * count;
  return size * count;
}

// Wraps one easy handle with its request body and header list. The header list is built on the
// first prepare and reused on each later one.
struct Easy {
  CURL* handle = curl_easy_init();
  // Must outlive each transfer, because CURLOPT_POSTFIELDS points into this string rather than
  // copying it.
  std::string body;
  std::size_t received = 0;
  curl_slist* headers = nullptr;
  ~Easy() {
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
  }
  void prepare(const std::string& url, long id) {
    body = request(id);
    // Reset before each request, so a count still at zero after the transfer means no reply body
    // came back.
    received = 0;
    if (headers == nullptr) {
      headers = curl_slist_append(headers, "Content-Type: application/json");
      headers = curl_slist_append(headers, "Accept: application/json, text/event-stream");
      headers = curl_slist_append(headers, "Authorization: Bearer bench-key");
      // "Expect:" with no value stops libcurl from adding an Expect header to the POST and waiting
      // for a 100 Continue.
      headers = curl_slist_append(headers, "Expect:");
    }
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
    // "*" keeps any proxy settings in the environment from rerouting requests to the local server.
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  }
};

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int direct(const std::string& url, long count, long inflight) {
  const auto start = Clock::now();
  // With INFLIGHT 1 a single easy handle is used in a plain loop; any failure or empty reply makes
  // the run return 1.
  if (inflight == 1) {
    Easy easy;  // one handle, so one reused connection
    for (long i = 0; i < count; ++i) {
      easy.prepare(url, i);
      if (curl_easy_perform(easy.handle) != CURLE_OK || easy.received == 0) return 1;
    }
  } else {
    CURLM* multi = curl_multi_init();
    // The connection cache is sized to inflight so that each parallel connection can be kept for
    // reuse.
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, inflight);
    std::vector<std::unique_ptr<Easy>> pool;
    long started = 0, done = 0;
    // Starts up to inflight handles, or only count of them when count is smaller.
    for (long i = 0; i < inflight && started < count; ++i) {
      pool.push_back(std::make_unique<Easy>());
      pool.back()->prepare(url, started++);
      // CURLOPT_PRIVATE stores the wrapper so that a finished message can be mapped back to its
      // Easy.
      curl_easy_setopt(pool.back()->handle, CURLOPT_PRIVATE, pool.back().get());
      curl_multi_add_handle(multi, pool.back()->handle);
    }
    while (done < count) {
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        if (msg->data.result != CURLE_OK) return 1;
        ++done;
        Easy* easy = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &easy);
        // A finished handle is removed, prepared with the next id and added again, so inflight
        // requests stay outstanding until started reaches count.
        curl_multi_remove_handle(multi, easy->handle);
        if (started < count) {
          easy->prepare(url, started++);
          curl_multi_add_handle(multi, easy->handle);
        }
      }
      // Waits up to 1000 ms for activity before driving the transfers again.
      if (done < count) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // The easy handles are freed before the multi handle; each one was removed from the multi
    // handle when it finished.
    pool.clear();
    curl_multi_cleanup(multi);
  }
  const double s = seconds(start);
  std::printf("direct inflight=%ld requests=%ld seconds=%.3f per_second=%.0f\n", inflight, count, s,
              static_cast<double>(count) / s);
  return 0;
}

struct Child {
  pid_t pid = -1;
  int in = -1;   // the relay's standard input
  int out = -1;  // the relay's standard output
};

// Spawns the tool in its run mode, with one pipe to its standard input and another from its
// standard output. The child closes its copies of the parent's ends, and the parent closes the
// child's ends afterwards, so each side sees end of file when the other closes.
Child startRelay(const std::string& tool, const std::string& account) {
  int toChild[2], fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  posix_spawn_file_actions_addclose(&actions, toChild[1]);
  posix_spawn_file_actions_addclose(&actions, fromChild[0]);
  std::vector<std::string> args = {
      tool, "run", "--service", "app.merbit.connector.test-bench", "--account", account};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child child;
  if (posix_spawn(&child.pid, tool.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(toChild[0]);
  close(fromChild[1]);
  child.in = toChild[1];
  child.out = fromChild[0];
  return child;
}

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    // A write may be partial, so the loop continues from where it stopped; an error ends the
    // program with status 1.
    if (n <= 0) std::exit(1);
    done += static_cast<std::size_t>(n);
  }
}

// Counts line feeds in what the relay writes; returns false at end of output.
bool readLines(int fd, long& lines, std::size_t& bytes) {
  // Each read call handles whatever has arrived, which may be several lines or part of one, so the
  // caller's count grows by the number of line feeds seen.
  char buffer[65536];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n <= 0) return false;
  bytes += static_cast<std::size_t>(n);
  for (ssize_t i = 0; i < n; ++i) lines += buffer[i] == '\n';
  return true;
}

// Ends the relay's input, waits for it and gives its exit status and CPU seconds used.
int finish(Child& child, double& cpuSeconds) {
  // Closing the relay's input tells it to finish, and its remaining output is drained so that it
  // cannot block on a full pipe before exiting.
  close(child.in);
  long lines = 0;
  std::size_t bytes = 0;
  while (readLines(child.out, lines, bytes)) {
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the child's resource usage, and the user and system CPU times are then summed
  // from it.
  wait4(child.pid, &status, 0, &usage);
  const auto toSeconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  cpuSeconds = toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
  // A relay killed by a signal counts as a failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int relay(const std::string& tool, const std::string& account, long count, long inflight) {
  Child child = startRelay(tool, account);
  long sent = 0, answered = 0;
  std::size_t bytes = 0;
  // The clock starts once the relay has read its key and answered a first request.
  writeAll(child.in, request(-1) + "\n");
  long warm = 0;
  while (warm == 0) {
    if (!readLines(child.out, warm, bytes)) return 1;
  }
  const auto start = Clock::now();
  while (answered < count) {
    std::string batch;
    while (sent < count && sent - answered < inflight) batch += request(sent++) + "\n";
    if (!batch.empty()) writeAll(child.in, batch);
    // Blocks until some output arrives; each line feed counts as one answer.
    if (!readLines(child.out, answered, bytes)) return 1;
  }
  const double s = seconds(start);
  double cpu = 0;
  if (finish(child, cpu) != 0) return 1;
  std::printf(
      "relay  inflight=%ld requests=%ld seconds=%.3f per_second=%.0f cpu_us_per_request=%.0f\n",
      inflight, count, s, static_cast<double>(count) / s, cpu * 1e6 / static_cast<double>(count));
  return 0;
}

// Returns VmRSS in KiB from /proc, or 0 when the line or the process is gone.
long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

int stream(const std::string& tool, const std::string& account, long megabytes) {
  // About 1 KiB per event; the server writes the stream piece by piece.
  const std::string pad(960, 'p');
  const std::string event =
      "data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\","
      "\"params\":{\"pad\":\"" +
      pad + "\"}}\n\n";
  // The number of whole events that fit into the requested megabytes, rounded down.
  const long times = megabytes * 1024 * 1024 / static_cast<long>(event.size());
  const nlohmann::json ask = {
      {"jsonrpc", "2.0"},
      {"id", 1},
      {"method", "stream"},
      {"params", {{"reply", {{"repeat", {{"chunk", event}, {"times", times}}}}}}}};
  // The single request line carries the event and its repeat count.
  const std::string line = ask.dump() + "\n";
  Child child = startRelay(tool, account);
  const auto start = Clock::now();
  writeAll(child.in, line);
  // Input is closed at once, so the relay can end after this one request.
  close(child.in);
  long lines = 0, peak = 0;
  std::size_t bytes = 0;
  pollfd out{child.out, POLLIN, 0};
  for (;;) {
    // Memory is sampled after each read, or at least every 10 ms while poll times out, and the
    // highest value is kept.
    peak = std::max(peak, residentKiB(child.pid));
    if (poll(&out, 1, 10) > 0 && !readLines(child.out, lines, bytes)) break;
  }
  const double s = seconds(start);
  int status = 0;
  waitpid(child.pid, &status, 0);
  std::printf("stream events=%ld received_MB=%.1f seconds=%.3f peak_rss_MB=%.1f\n", lines,
              static_cast<double>(bytes) / 1e6, s, static_cast<double>(peak) / 1024.0);
  // Succeeds only when the relay wrote one line per requested event.
  return lines == times ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Only the direct mode uses libcurl, but it is initialised once here before any handle exists.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // The word and the number of arguments choose the mode; a count that is not a number makes
  // std::stol throw, which ends the program.
  if (args.size() == 4 && args[0] == "direct") {
    return direct(args[1], std::stol(args[2]), std::stol(args[3]));
  }
  if (args.size() == 5 && args[0] == "relay") {
    return relay(args[1], args[2], std::stol(args[3]), std::stol(args[4]));
  }
  if (args.size() == 4 && args[0] == "stream") return stream(args[1], args[2], std::stol(args[3]));
  std::fprintf(stderr,
               "usage: relay_bench direct URL COUNT INFLIGHT | relay TOOL ACCOUNT COUNT INFLIGHT |"
               " stream TOOL ACCOUNT MEGABYTES\n");
  // Status 2 marks a usage error, apart from the 1 that a failed run returns.
  return 2;
}

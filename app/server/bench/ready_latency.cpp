// How long after the office's "/api/setup" starts answering 200 the readiness
// wait returns: the test office starts N times with "/api/setup" answering
// 503 for its first 1.2 s and notes the moment it switches to 200; the
// median of the delays is printed. The wait polls every 0.5 s.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/server/office_server.hpp"
#include "app/util/files.hpp"
#include "app/util/process_values.hpp"
#include "app/util/text.hpp"
#include "testing/cpp/temp_dir.hpp"

int main(int argc, char** argv) {
  using namespace merbit;
  const int runs = argc > 1 ? std::stoi(argv[1]) : 20;
  std::vector<double> delays;
  for (int i = 0; i < runs; ++i) {
    testing::TempDir home;
    home.write("test-office.json", R"({"setupReadyAfterMs": 1200})");
    const auto values = computeValues(
        ValuesInput{{{"MERBIT_SOURCE", std::string(MERBIT_SOURCE_DIR) + "/testing/office"},
                     {"MERBIT_NODE", MERBIT_NODE_PATH},
                     {"MERBIT_HOME", home.path()}},
                    "/opt/Merbit.app/Contents/MacOS/Merbit",
                    home.path(),
                    ""});
    const auto server = OfficeServer::make(values, [] {
      return ServerPath{"/usr/bin:/bin", false};
    });
    server->start(std::nullopt);
    const auto mode = server->waitUntilReady(30);
    const double returned = std::chrono::duration<double, std::milli>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    server->stop();
    double ready = -1;
    for (const auto& line :
         split(readFile(home.path() + "/test-office.seen.jsonl").value_or(""), '\n', true)) {
      const auto entry = nlohmann::json::parse(line);
      if (entry["kind"] == "setup-opens") ready = entry["at"].get<double>();
    }
    if (!mode || ready < 0) {
      std::fprintf(stderr, "run %d: the office did not get ready\n", i + 1);
      return 1;
    }
    delays.push_back((returned - ready) / 1000);
  }
  std::sort(delays.begin(), delays.end());
  const double median = delays.size() % 2
                            ? delays[delays.size() / 2]
                            : (delays[delays.size() / 2 - 1] + delays[delays.size() / 2]) / 2;
  std::printf("ready latency over %d starts: median %.3f s, min %.3f s, max %.3f s\n", runs, median,
              delays.front(), delays.back());
  return 0;
}

/*
 * Converts the saved window frame to and from JSON, and decides which frame to store after the
 * window is measured.
 */
#include "app/platform/linux/window_frame.hpp"

#include <algorithm>
#include <limits>

namespace merbit {
namespace {

// Accepts only integer JSON numbers within ±100000; 12.5, "12" and 200000 all give none.
std::optional<int> whole(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  const auto value = it->get<long long>();
  // Far outside any screen: a damaged entry, not a place to put the window.
  if (value < -100000 || value > 100000) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

nlohmann::json frameJson(const WindowFrame& frame) {
  return {{"x", frame.x}, {"y", frame.y}, {"width", frame.width}, {"height", frame.height}};
}

std::optional<WindowFrame> frameFromJson(const nlohmann::json& stored) {
  if (!stored.is_object()) return std::nullopt;
  const auto x = whole(stored, "x");
  const auto y = whole(stored, "y");
  const auto width = whole(stored, "width");
  const auto height = whole(stored, "height");
  if (!x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  // A positive size below the minimum grows to it: a width of 300 becomes 390. Zero or negative
  // sizes were refused above.
  return WindowFrame{*x, *y, std::max(*width, kWindowMinWidth),
                     std::max(*height, kWindowMinHeight)};
}

std::optional<WindowFrame> frameToSave(const WindowFrame& measured,
                                       const std::optional<WindowFrame>& stored,
                                       bool positionKnown) {
  if (positionKnown) return measured;
  if (!stored) return std::nullopt;
  // Stored {100, 50, 1280, 820} with measured {0, 0, 1000, 700} saves {100, 50, 1000, 700}.
  return WindowFrame{stored->x, stored->y, measured.width, measured.height};
}

}  // namespace merbit

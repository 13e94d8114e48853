#pragma once
// The window frame kept between runs under the autosave name "MerbitMain".
#include <nlohmann/json.hpp>
#include <optional>

namespace merbit {

inline constexpr const char* kWindowFrameKey = "MerbitMain";
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 820;
inline constexpr int kWindowMinWidth = 390;
inline constexpr int kWindowMinHeight = 560;

struct WindowFrame {
  int x = 0;
  int y = 0;
  int width = kWindowWidth;
  int height = kWindowHeight;
  bool operator==(const WindowFrame&) const = default;
};

nlohmann::json frameJson(const WindowFrame& frame);
// None for anything that is not a frame this app saved; sizes below the
// minimum grow to it.
std::optional<WindowFrame> frameFromJson(const nlohmann::json& stored);

// The frame to store after measuring the window. Where the display cannot
// tell a window's position (Wayland answers 0,0), the measured size goes with
// the position stored before; with none stored, nothing is saved, so a 0,0
// never reaches a later X11 session.
std::optional<WindowFrame> frameToSave(const WindowFrame& measured,
                                       const std::optional<WindowFrame>& stored,
                                       bool positionKnown);

}  // namespace merbit

#pragma once

// Parameter identifiers and the per-band tables shared by the engine and the editor.
namespace pelmids
{
inline constexpr const char* kBypass = "bypass";
inline constexpr const char* kAttack = "attack";
inline constexpr const char* kSustain = "sustain";
inline constexpr const char* kSpeed = "speed";
inline constexpr const char* kClip = "clip";
inline constexpr const char* kMix = "mix";
inline constexpr const char* kOut = "out";
inline constexpr const char* kBands = "bands";
inline constexpr const char* kXLow = "xlow";
inline constexpr const char* kXHigh = "xhigh";
inline constexpr const char* kLookahead = "lookahead";
inline constexpr const char* kDelta = "delta";
inline constexpr const char* kSolo = "solo";
inline constexpr const char* kKey = "key";
inline constexpr const char* kKeyHp = "keyhp";
inline constexpr const char* kKeyLp = "keylp";
inline constexpr const char* kKeyListen = "keylisten";

// The lookahead's choices in milliseconds, in the order of its parameter's choices.
inline constexpr float kLookaheadMs[] = { 0.0f, 0.5f, 1.0f, 2.0f, 5.0f };
} // namespace pelmids

inline constexpr const char* kBandId[3] = { "l", "m", "h" };
inline constexpr const char* kBandName[3] = { "Low", "Mid", "High" };
inline constexpr unsigned int kBandCol[3] = { 0xff6fb8ffu, 0xffffd166u, 0xffff6fb5u };

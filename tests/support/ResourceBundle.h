#pragma once
// A stand-in map package resource folder ("mapapi.bundle/files") with small
// placeholder files of the engine's resources: a pack and style files that
// carry their marker words, and plain and "_Retina" configuration files with
// different texts, so a test can tell which one was installed.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace test_bundle {

inline void Write(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string U32(uint32_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v >> 16 & 0xFF),
                     static_cast<char>(v >> 24)};
}

// "RS", version, kind 1, index length, 32 reserved bytes, index.
inline std::string Pack(const std::string& tag) {
  const std::string index = "{\"ua\":0,\"files\":[],\"tag\":\"" + tag + "\"}";
  return "RS" + U32(3) + U32(1) + U32(static_cast<uint32_t>(index.size())) + std::string(32, '0') + index;
}

// 72-byte header with the format number at 68, then one style set count.
inline std::string Style(uint32_t format, const std::string& tag) {
  std::string b(68, 'h');
  b += U32(format);
  b += '\0';
  return b + tag;
}

inline const char* const kConfigs[] = {"DVDirectory", "DVHotcity", "DVVersion", "DVHotMap"};

// Fills <bundle>/files; returns that folder.
inline std::string Make(const std::string& bundle) {
  const std::string files = bundle + "/files/";
  Write(files + "ResPack.rs", Pack("bundle"));
  Write(files + "mapstyle.sty", Style(102, "map"));
  Write(files + "satellitestyle.sty", Style(102, "satellite"));
  Write(files + "trafficstyle.sty", Style(103, "traffic"));
  for (const char* name : kConfigs) {
    Write(files + name + ".cfg", std::string("{\"plain\":\"") + name + "\"}");
    Write(files + name + "_Retina.cfg", std::string("{\"retina\":\"") + name + "\"}");
  }
  return files;
}

}  // namespace test_bundle

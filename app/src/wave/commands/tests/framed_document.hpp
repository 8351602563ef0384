// Reply-like documents for the transport's tests: frame texts between other
// text, with the bounds a reply's plan gives for them.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "wave/commands/transport.hpp"

namespace vd::wave_commands::testing {

struct FramedDocument {
  std::string text;
  std::vector<std::size_t> bounds;
};

// `parts` in order, every second one (the second, the fourth, ...) a frame
// text whose start and end become bounds.
inline FramedDocument framed(std::initializer_list<std::string> parts) {
  FramedDocument doc;
  bool frame = false;
  for (const std::string& part : parts) {
    if (frame) doc.bounds.push_back(doc.text.size());
    doc.text += part;
    if (frame) doc.bounds.push_back(doc.text.size());
    frame = !frame;
  }
  return doc;
}

// The document's bytes with nothing kept or prepared.
inline std::string unprepared_bytes(const FramedDocument& doc) {
  TransportMemo fresh;
  return encode_transport(doc.text, TransportPlan{doc.bounds, {}}, fresh).value();
}

}  // namespace vd::wave_commands::testing

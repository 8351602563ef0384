// The guidelines that scoring measures implement, one byte each; the value
// indexes a fixed table of 37 codes ("IMP-G-001" ... "STB-G-005").
#pragma once

#include <cstdint>
#include <string_view>

namespace vd::wave_core::scoring {

enum class GuidelineCode : std::uint8_t {
  ImpG001, ImpG002, ImpG003, ImpG004, ImpG005, ImpG006,  // impulse fit
  ZzG001, ZzG002, ZzG003,                                // zigzag fit
  FltG001, FltG002, FltG003,                             // flat fit
  EflG001, EflG002, EflG003,                             // expanded-flat fit
  RflG001, RflG002, RflG003,                             // running-flat fit
  BtrG001, BtrG002, BtrG003,                             // barrier-triangle fit
  XtrG001, XtrG002, XtrG003,                             // expanding-triangle fit
  TriG001, TriG002, TriG003, TriG004, TriG005,           // contracting-triangle fit
  DiaG001, DiaG002, DiaG003,                             // diagonal fit
  StbG001, StbG002, StbG003, StbG004, StbG005,           // stability
};

inline constexpr std::size_t kGuidelineCodeCount = 37;

// The code's text, e.g. "ZZ-G-002" for ZzG002.
std::string_view guideline_text(GuidelineCode code);

}  // namespace vd::wave_core::scoring

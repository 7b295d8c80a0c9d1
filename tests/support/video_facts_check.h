#pragma once

// Checks of the video keys of es::Facts, shared by the tests of the parsers' tables and of the
// real streams.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "es/es.h"

inline std::string level_text(const std::optional<int>& level) {
  return level ? std::to_string(*level) : "unset";
}

// `got` has the video facts of `want`, the unset ones unset.
inline void expect_video_facts(const es::Facts& got, const es::Facts& want) {
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_EQ(got.frame_rate_num, want.frame_rate_num);
  EXPECT_EQ(got.frame_rate_den, want.frame_rate_den);
  EXPECT_EQ(got.profile, want.profile);
  EXPECT_EQ(level_text(got.level), level_text(want.level));
  EXPECT_EQ(got.sar_num, want.sar_num);
  EXPECT_EQ(got.sar_den, want.sar_den);
  EXPECT_EQ(got.dar_num, want.dar_num);
  EXPECT_EQ(got.dar_den, want.dar_den);
  EXPECT_EQ(got.field_order, want.field_order);
  EXPECT_EQ(got.bits_per_raw_sample, want.bits_per_raw_sample);
}

// Each video fact `got` tells is the one `want` has: a fact may be missing, never another.
inline void expect_no_other_video_facts(const es::Facts& got, const es::Facts& want) {
  if (got.width != 0) {
    ASSERT_EQ(got.width, want.width);
  }
  if (got.height != 0) {
    ASSERT_EQ(got.height, want.height);
  }
  if (got.frame_rate_num != 0) {
    ASSERT_EQ(got.frame_rate_num, want.frame_rate_num);
    ASSERT_EQ(got.frame_rate_den, want.frame_rate_den);
  }
  if (!got.profile.empty()) {
    ASSERT_EQ(got.profile, want.profile);
  }
  if (got.level) {
    ASSERT_EQ(level_text(got.level), level_text(want.level));
  }
  if (got.sar_num != 0) {
    ASSERT_EQ(got.sar_num, want.sar_num);
    ASSERT_EQ(got.sar_den, want.sar_den);
  }
  if (got.dar_num != 0) {
    ASSERT_EQ(got.dar_num, want.dar_num);
    ASSERT_EQ(got.dar_den, want.dar_den);
  }
  if (!got.field_order.empty()) {
    ASSERT_EQ(got.field_order, want.field_order);
  }
  if (got.bits_per_raw_sample != 0) {
    ASSERT_EQ(got.bits_per_raw_sample, want.bits_per_raw_sample);
  }
}

// Checks of what arrives from the simulated module at a plain GStreamer
// client: the announced caps, the layout of the bytes and the generated
// content (depth bit-exact, colour by its frame-number code and tiles).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "ModuleSim.h"
#include "RtspClient.h"

namespace testsupport {

// Bytes from one depth row to the next as the module lays them out: 2 * w
// when tight, GstVideoInfo's stride for GRAY16_LE when padded.
size_t depthStrideFor(DepthLayout layout, int w, int h);

// A depth frame of w x h in the layout: caps, size, every sample and every
// padding byte, and a recent capture time when the top row holds one.
// `number` gets the frame number.
::testing::AssertionResult depthFrameIsIntact(const Frame& frame, int w, int h, DepthLayout layout, uint16_t& number);
// An RGB frame of w x h: caps, size for the stride the caps give, a readable
// frame-number code, a recent capture time and the tile colours within a
// codec's tolerance.
::testing::AssertionResult colourFrameIsIntact(const Frame& frame, int w, int h, uint32_t& number);

// Pulls n frames, checks each as above and their numbers for being
// consecutive. Return the last number.
uint16_t expectConsecutiveDepth(RtspClient& client, int n, int w, int h, DepthLayout layout = DepthLayout::Tight);
// The first frame may take up to `firstTimeout`, each later one the pull's own time-out.
uint32_t expectConsecutiveColour(RtspClient& client, int n, int w, int h, GstClockTime firstTimeout = 10 * GST_SECOND);

}  // namespace testsupport

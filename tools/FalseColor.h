// A false-colour picture of a depth frame, for people to look at. The
// colours span a fixed range of depth values, the same for every frame of a
// run, so that two previews can be compared; a legend bar below the picture
// shows the range from its near end (left) to its far end (right).
#pragma once

#include <cstdint>
#include <vector>

#include "Options.h"

namespace tools {

// RGB, 3 bytes a sample: `range.nearest` red through yellow, green and cyan
// to `range.farthest` blue; values beyond an end take that end's colour.
// Zero means "no depth measured" and is black.
std::vector<std::uint8_t> falseColor(const std::vector<std::uint16_t>& samples, const PreviewRange& range);

struct Preview {
    int width = 0;
    int height = 0;  // the frame's height and the legend's rows
    std::vector<std::uint8_t> rgb;
};

// Rows below a picture of `height` rows: one black row, then the bar.
int legendRows(int height);

// The frame in false colour, then the legend: the bar's column x shows the
// colour of the depth value that lies x / (width - 1) of the way along the range.
Preview depthPreview(const std::vector<std::uint16_t>& samples, int width, int height, const PreviewRange& range);

}  // namespace tools

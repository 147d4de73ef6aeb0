// The region of interest as the plug-in cuts it: the plug-in fits the
// host's region into the image before each frame, so a region that reaches
// past an edge is moved, not refused. The tool prints what the files hold.
#pragma once

#include <string>

#include "Options.h"

namespace tools {

struct RegionReport {
    Roi cut;                     // what the frames hold
    bool outside = false;        // some of the asked region lies outside the image
    bool whollyOutside = false;  // none of it lies inside
    std::string warning;         // when outside: what was asked and what is cut
};

RegionReport regionAsCut(const Roi& asked, int imageWidth, int imageHeight);

std::string regionText(const Roi& roi);  // "X,Y W x H"

}  // namespace tools

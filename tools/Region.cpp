#include "Region.h"

#include <cstdint>

#include "VisionFrameGeometry.h"

namespace tools {

std::string regionText(const Roi& roi) {
    return std::to_string(roi.x) + "," + std::to_string(roi.y) + " " + std::to_string(roi.width) + " x " +
           std::to_string(roi.height);
}

RegionReport regionAsCut(const Roi& asked, int imageWidth, int imageHeight) {
    // The plug-in's own fitting, so that what is printed is what is cut.
    const vision::Roi fitted = vision::clampRoi({asked.x, asked.y, asked.width, asked.height}, imageWidth, imageHeight);
    RegionReport report;
    report.cut = {fitted.x, fitted.y, fitted.width, fitted.height};
    const std::int64_t right = std::int64_t(asked.x) + asked.width;
    const std::int64_t bottom = std::int64_t(asked.y) + asked.height;
    report.outside = asked.x < 0 || asked.y < 0 || right > imageWidth || bottom > imageHeight;
    report.whollyOutside = asked.x >= imageWidth || asked.y >= imageHeight || right <= 0 || bottom <= 0;
    if (report.outside) {
        const std::string image = std::to_string(imageWidth) + " x " + std::to_string(imageHeight);
        report.warning = "the region " + regionText(asked) + " lies " + (report.whollyOutside ? "wholly" : "partly") +
                         " outside the " + image + " image; the plug-in cuts " + regionText(report.cut) + " instead";
    }
    return report;
}

}  // namespace tools

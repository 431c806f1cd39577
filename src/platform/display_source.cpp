#include "platform/display_source.h"

#include "platform/xrandr_displays.h"

namespace kelomar {
namespace {

class XRandrDisplaySource : public DisplaySource {
  public:
    std::vector<RemoteDisplay> displays() override { return xrandrDisplays(); }
};

}  // namespace

std::shared_ptr<DisplaySource> makeDesktopDisplaySource() {
    return std::make_shared<XRandrDisplaySource>();
}

}  // namespace kelomar

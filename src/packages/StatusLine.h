#pragma once

#include <string>

namespace vantrell {

// A one-line text sink: the main window's status bar, which shows the progress of a reload and
// the dependency text of the package the operator touched.
class StatusLine {
public:
    virtual ~StatusLine() = default;
    virtual void showText(const std::string& text) = 0;
};

}  // namespace vantrell

#include "app/HelpText.h"

#include <string_view>

namespace vantrell {
namespace {

// A raw string: line breaks, indents and quotes reach the operator as typed here. A closing
// parenthesis directly followed by a double quote would end the literal early, so the text must
// not contain that pair. The last line stops in mid-sentence and needs the download line after it.
constexpr std::string_view kBody = R"(Overview:

This program allows remote installation of the Quorvane Orvanel over
Ethernet or to any local disk from a Linux computer.

Installation methods:
- over the network using PXE boot system on the target machine;
- on a locally connected hard/flash disk that will be used to run
  Orvanel.

For PXE boot:
- set the router to boot from the network (netboot, also called PXE);
- press "Net booting", tick "Boot Server enabled" and set a free IP
  address reachable from this machine (ports 67 and 69 need the
  CAP_NET_BIND_SERVICE capability, see the user guide).

Note: the source and target machines must be connected to the same
Ethernet network (to the same hub/switch).

For local disk installation:
- connect the target drive to this PC (USB or internal); it shows in
  the list as "Hard disk" or "Removable media" with its device name;
- writing it needs access to the device: be a member of the "disk"
  group, or run vantrell-cli disk as root. The drive is wiped and
  formatted; the disk that holds the running system is never offered.

Note: the target machine must have at least 32MB of RAM.

Installation:
- wait approximately 30 sec for the vantrell window to show the new
  router, with its label and "Ready", if you are using network
  installation methods;
- under the "Packages" window, use the browse button to select the
  directory with the Orvanel software packages (you may download these
)";

constexpr std::string_view kTail = R"(  the archive file "all packages")
- the packages in the local folder must be unzipped to ".npk" format --
  the extension on the end of the file names will be ".npk")
- select the packages you would like to install, "system" is required 
  (some other may have dependencies that will automatically be marked
  when a file with dependencies is selected)
- enter the initial IP address and default gateway of the Ethernet
  interface (after reboot, you can log in to it over the network and
  configure the router as needed) and the baudrate of system console serial port (to configure
  the router using serial console cable). Alternatively you may choose to
  keep old configuration.
- select install to begin.

For a row of routers:
- tick "next address for each router": every further Ready router is
  offered the address after the highest one given so far (or, before
  any, after the next install's), with the same netmask and the gateway
  the plan started with; an address you type for a router stays as
  typed, and none is offered past the end of the subnet. The Address
  column shows what each router got or is to get;
- before an address another router got (in this run or in the install
  record) goes again, Install asks; "Yes to all" lets that address go to
  every further router. A gateway outside the router's subnet is refused;
- tick "Install every Ready router" to install what you last installed,
  with the same options, on every router that shows Ready, without a
  click for each (a selected Ready router goes first, with the usual
  questions), at most "Max Routers" (the number beside the box) at
  once; each router is rebooted
  once its files are on it. Drives are never installed this way.
)";

}  // namespace

std::string helpText(const std::string& manualAddress, const std::string& downloadAddress) {
    // Plain line feeds: the help field takes them as they are, and a text copied out of it
    // reads well anywhere.
    std::string text = "\n";
    text += kManualPrefix + manualAddress + "\n";
    text += "\n";
    text += kBody;
    text += "  from " + downloadAddress + " -- select only the packages you need or download\n";
    text += kTail;
    text += "\n";
    return text;
}

}  // namespace vantrell

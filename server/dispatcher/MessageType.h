#pragma once
// The request types a page can send, one per row of the protocol's table, plus none.

#include <optional>
#include <string_view>

namespace kestrane {

enum class TMessageType {
  ClientPrintJob,
  ClientPrintJobGroup,
  scan_job,
  about,
  update,
  printers_list,
  printers_complete_list,
  ping,
  fonts_list,
  serial,
  serial_ports_list,
  scanner_list,
  on_printer_creation,
  on_printer_modification,
  refresh_printers,
  on_printer_deletion,
  session_certificate,
  mac_address,
  get_user,
  get_default_paper_name,
  get_default_tray_name,
  get_paper_info,
  get_papers,
  get_trays,
  tcp,
  bt_devices_list,
  bt,
  get_media_types,
  get_device_id,
  printer_delete_jobs,
  ipp_message,
  sites_manager,
  video_input_list,
  scanners_complete_list,
  none,
};

// The text type of a text request, compared exactly; none for binary kinds and unknown names.
TMessageType TextMessageTypeFromName(std::string_view name);
// The row's name ("ClientPrintJob", "ping", ...); "none" for none.
std::string_view MessageTypeName(TMessageType type);
bool IsBinaryMessageType(TMessageType type);

}  // namespace kestrane

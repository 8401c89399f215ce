/*
 * Maps each request type to the name a page writes in a request's "type" field, and back, by a
 * linear scan of one fixed table. Text lookups skip the two binary kinds, so a text message naming
 * one of them counts as unknown. Name lookups cover every row and fall back to "none" for the none
 * value, which has no row.
 */
#include "server/dispatcher/MessageType.h"

#include <array>
#include <utility>

namespace kestrane {

namespace {

using Row = std::pair<TMessageType, std::string_view>;
// The count, 34, matches the rows listed, one per enumerator except none. A type added to the enum
// but not here would get the name "none" and could not be chosen from text.
constexpr std::array<Row, 34> kTable = {{
    {TMessageType::ClientPrintJob, "ClientPrintJob"},
    {TMessageType::ClientPrintJobGroup, "ClientPrintJobGroup"},
    {TMessageType::scan_job, "scan_job"},
    {TMessageType::about, "about"},
    {TMessageType::update, "update"},
    {TMessageType::printers_list, "printers_list"},
    {TMessageType::printers_complete_list, "printers_complete_list"},
    {TMessageType::ping, "ping"},
    {TMessageType::fonts_list, "fonts_list"},
    {TMessageType::serial, "serial"},
    {TMessageType::serial_ports_list, "serial_ports_list"},
    {TMessageType::scanner_list, "scanner_list"},
    {TMessageType::on_printer_creation, "on_printer_creation"},
    {TMessageType::on_printer_modification, "on_printer_modification"},
    {TMessageType::refresh_printers, "refresh_printers"},
    {TMessageType::on_printer_deletion, "on_printer_deletion"},
    {TMessageType::session_certificate, "session_certificate"},
    {TMessageType::mac_address, "mac_address"},
    {TMessageType::get_user, "get_user"},
    {TMessageType::get_default_paper_name, "get_default_paper_name"},
    {TMessageType::get_default_tray_name, "get_default_tray_name"},
    {TMessageType::get_paper_info, "get_paper_info"},
    {TMessageType::get_papers, "get_papers"},
    {TMessageType::get_trays, "get_trays"},
    {TMessageType::tcp, "tcp"},
    {TMessageType::bt_devices_list, "bt_devices_list"},
    {TMessageType::bt, "bt"},
    {TMessageType::get_media_types, "get_media_types"},
    {TMessageType::get_device_id, "get_device_id"},
    {TMessageType::printer_delete_jobs, "printer_delete_jobs"},
    {TMessageType::ipp_message, "ipp_message"},
    {TMessageType::sites_manager, "sites_manager"},
    {TMessageType::video_input_list, "video_input_list"},
    {TMessageType::scanners_complete_list, "scanners_complete_list"},
}};

}  // namespace

// These two kinds are told apart by their header bytes in a binary message, not by a name.
bool IsBinaryMessageType(TMessageType type) {
  return type == TMessageType::ClientPrintJob || type == TMessageType::ClientPrintJobGroup;
}

// The match is exact and case-sensitive: "Ping" gives none, and so does "ClientPrintJob", whose
// row is skipped although its text matches.
TMessageType TextMessageTypeFromName(std::string_view name) {
  for (const auto& [type, text] : kTable)
    if (!IsBinaryMessageType(type) && text == name) return type;
  return TMessageType::none;
}

// The first matching row wins; none has no row, so it falls through to the literal "none".
std::string_view MessageTypeName(TMessageType type) {
  for (const auto& [row, text] : kTable)
    if (row == type) return text;
  return "none";
}

}  // namespace kestrane

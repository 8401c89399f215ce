#pragma once
// Owners for GLib's reference-counted and allocated objects (GObject and everything built on it: Pango,
// GIO, poppler-glib). Whoever holds one releases its reference or memory with GLib's own function when it
// goes; a null owner releases nothing, so a failed GLib call can be wrapped before it is checked.

#include <glib-object.h>
#include <glib.h>

#include "core/CHandle.h"

namespace kestrane {

// One reference to a GObject of any class (PangoLayout, GSettings, GDBusConnection, PopplerPage, ...).
template <class T>
using GObjectPtr = TCHandle<T, g_object_unref>;
// A string GLib allocated for the caller (g_settings_get_string, g_dbus_address_get_for_bus_sync, ...).
using GCharPtr = TCHandle<gchar, g_free>;
// A null-terminated string array GLib allocated for the caller, freed with its strings.
using GStrvPtr = TCHandle<gchar*, g_strfreev>;
// One reference to a GVariant.
using GVariantPtr = TCHandle<GVariant, g_variant_unref>;
// An error a GLib call reported through its GError** argument.
using GErrorPtr = TCHandle<GError, g_error_free>;

}  // namespace kestrane

// The plugin file GStreamer loads: it holds the one element `unwarp`.
#include "gstunwarp.h"

#ifndef PACKAGE
#  define PACKAGE "libunwarp"
#endif

static gboolean plugin_init(GstPlugin* plugin) { return gst_unwarp_register(plugin); }

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, unwarp,
                  "Geometric rectification of camera frames through libunwarp", plugin_init,
                  UNWARP_GST_VERSION, "BSD", PACKAGE, UNWARP_GST_ORIGIN)

// The `unwarp` element: rectifies GRAY8 frames, or GRBG colour-mosaic
// frames into GBR planes or RGB / RGBx, through libunwarp.
#ifndef UNWARP_GST_GSTUNWARP_H
#define UNWARP_GST_GSTUNWARP_H

#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_UNWARP (gst_unwarp_get_type())
G_DECLARE_FINAL_TYPE(GstUnwarp, gst_unwarp, GST, UNWARP, GstBaseTransform)

// Registers the element with a plugin, or process-wide when plugin is NULL.
gboolean gst_unwarp_register(GstPlugin* plugin);

G_END_DECLS

#endif

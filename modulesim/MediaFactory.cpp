/*
 * Adds a generation number to the key under which the server looks up shared media, so that
 * raising the number makes the next lookup miss. Media already handed out are not touched.
 */
#include "MediaFactory.h"

#include <string>

namespace {

struct RenewableFactory {
    GstRTSPMediaFactory parent;
    gint generation;
};

struct RenewableFactoryClass {
    GstRTSPMediaFactoryClass parent_class;
};

G_DEFINE_TYPE(RenewableFactory, renewable_factory, GST_TYPE_RTSP_MEDIA_FACTORY)

gchar* generationKey(GstRTSPMediaFactory* factory, const GstRTSPUrl* url) {
    gchar* key = GST_RTSP_MEDIA_FACTORY_CLASS(renewable_factory_parent_class)->gen_key(factory, url);
    // A null key means the media is not to be cached, and stays null. Otherwise key K becomes
    // "K#0", and "K#1" after one renewal.
    if (key == nullptr) return nullptr;
    const gint generation = g_atomic_int_get(&reinterpret_cast<RenewableFactory*>(factory)->generation);
    gchar* withGeneration = g_strdup_printf("%s#%d", key, generation);
    g_free(key);
    return withGeneration;
}

void renewable_factory_class_init(RenewableFactoryClass* klass) {
    GST_RTSP_MEDIA_FACTORY_CLASS(klass)->gen_key = generationKey;
}

void renewable_factory_init(RenewableFactory* factory) { factory->generation = 0; }

}  // namespace

namespace modulesim {

GstRTSPMediaFactory* newMediaFactory() {
    return GST_RTSP_MEDIA_FACTORY(g_object_new(renewable_factory_get_type(), nullptr));
}

void renewSharedMedia(GstRTSPMediaFactory* factory) {
    // The cast is unchecked: the factory must come from newMediaFactory().
    g_atomic_int_inc(&reinterpret_cast<RenewableFactory*>(factory)->generation);
}

}  // namespace modulesim

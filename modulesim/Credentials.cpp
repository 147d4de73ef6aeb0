#include "Credentials.h"

namespace modulesim {

namespace {

// The role the one user's token carries and the factories admit.
constexpr const char* kRole = "module-user";

}  // namespace

void requireCredentials(GstRTSPServer* server, const ServerOptions& o) {
    if (o.auth == AuthMethod::None) return;
    GstRTSPAuth* auth = gst_rtsp_auth_new();
    gst_rtsp_auth_set_realm(auth, kProgram);
    GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, kRole, nullptr);
    GstRTSPAuthMethod methods = GST_RTSP_AUTH_NONE;
    if (o.auth == AuthMethod::Basic || o.auth == AuthMethod::Both) {
        gchar* basic = gst_rtsp_auth_make_basic(o.user.c_str(), o.password.c_str());
        gst_rtsp_auth_add_basic(auth, basic, token);
        g_free(basic);
        methods = GstRTSPAuthMethod(methods | GST_RTSP_AUTH_BASIC);
    }
    if (o.auth == AuthMethod::Digest || o.auth == AuthMethod::Both) {
        gst_rtsp_auth_add_digest(auth, o.user.c_str(), o.password.c_str(), token);
        methods = GstRTSPAuthMethod(methods | GST_RTSP_AUTH_DIGEST);
    }
    gst_rtsp_auth_set_supported_methods(auth, methods);
    gst_rtsp_token_unref(token);
    // No default token: a client that shows nothing has no role, so no path.
    gst_rtsp_server_set_auth(server, auth);
    g_object_unref(auth);
}

void admitAuthenticatedClients(GstRTSPMediaFactory* factory, const ServerOptions& o) {
    if (o.auth == AuthMethod::None) return;
    gst_rtsp_media_factory_add_role(factory, kRole, GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN, TRUE,
                                    GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
}

}  // namespace modulesim

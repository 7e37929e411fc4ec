// A stand-in Secret Service on the session bus, in one of three ways:
//   fake_secret_service MARKER_FOLDER            its one item is locked: every lookup opens an
//                                                unlock prompt that nobody answers
//   fake_secret_service MARKER_FOLDER --store    it holds nothing until it stores an item, and
//                                                then never answers a search
//   fake_secret_service MARKER_FOLDER --other    it holds one unlocked item with our attributes,
//                                                whose secret is OTHER-KEY-0, and every search
//                                                lists that item alone, also once it has stored
//                                                another
// It lets another take the name over; with --replace after the way, it takes the name over from
// the one that has it, as a keyring started with --replace does.
// Creates MARKER_FOLDER/ready once it owns the name, and MARKER_FOLDER/prompted when the prompt
// is shown, dismissed when it is dismissed, stored when an item is stored, searched when a
// search arrives after that and deleted when an item is deleted; runs until its bus goes.
#include <cstdio>
#include <cstring>
#include <gio/gio.h>
#include <string>

namespace {

constexpr const char* SERVICE_PATH = "/org/freedesktop/secrets";
constexpr const char* PROMPT_PATH = "/org/freedesktop/secrets/prompt/p1";
// libsecret stores into the default collection through its alias path.
constexpr const char* COLLECTION_PATH = "/org/freedesktop/secrets/aliases/default";
constexpr const char* ITEM_PATH = "/org/freedesktop/secrets/collection/login/1";
constexpr const char* OTHER_PATH = "/org/freedesktop/secrets/collection/login/2";
constexpr const char* SESSION_PATH = "/org/freedesktop/secrets/session/s1";
constexpr const char* OTHER_SECRET = "OTHER-KEY-0";

constexpr const char* INTERFACES = R"xml(<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg direction="in" type="s"/><arg direction="in" type="v"/>
      <arg direction="out" type="v"/><arg direction="out" type="o"/>
    </method>
    <method name="SearchItems">
      <arg direction="in" type="a{ss}"/>
      <arg direction="out" type="ao"/><arg direction="out" type="ao"/>
    </method>
    <method name="Unlock">
      <arg direction="in" type="ao"/>
      <arg direction="out" type="ao"/><arg direction="out" type="o"/>
    </method>
    <method name="GetSecrets">
      <arg direction="in" type="ao"/><arg direction="in" type="o"/>
      <arg direction="out" type="a{o(oayays)}"/>
    </method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Prompt">
    <method name="Prompt"><arg direction="in" type="s"/></method>
    <method name="Dismiss"/>
    <signal name="Completed"><arg type="b"/><arg type="v"/></signal>
  </interface>
  <interface name="org.freedesktop.Secret.Collection">
    <method name="CreateItem">
      <arg direction="in" type="a{sv}"/><arg direction="in" type="(oayays)"/>
      <arg direction="in" type="b"/>
      <arg direction="out" type="o"/><arg direction="out" type="o"/>
    </method>
  </interface>
  <interface name="org.freedesktop.Secret.Item">
    <method name="Delete"><arg direction="out" type="o"/></method>
    <property name="Locked" type="b" access="read"/>
    <property name="Attributes" type="a{ss}" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
</node>)xml";

enum class Way { LockedItem, Store, Other };

std::string marker_folder;
Way way = Way::LockedItem;
bool stored = false;

void touch(const char* name) {
    if (FILE* f = std::fopen((marker_folder + "/" + name).c_str(), "w")) {
        std::fclose(f);
    }
}

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    const std::string m = method;
    if (m == "OpenSession") {
        const char* algorithm = nullptr;
        g_variant_get_child(parameters, 0, "&s", &algorithm);
        if (g_strcmp0(algorithm, "plain") != 0) {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.NotSupported", "plain only");
            return;
        }
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(vo)", g_variant_new_string(""), SESSION_PATH));
    } else if (m == "SearchItems") {
        if (stored) {
            touch("searched");
        }
        if (stored && way == Way::Store) {
            g_object_ref(invocation); // never answered
            return;
        }
        const char* items[] = {way == Way::Other ? OTHER_PATH : ITEM_PATH};
        const bool listed = way != Way::Store;
        const bool locked = way == Way::LockedItem;
        g_dbus_method_invocation_return_value(
            invocation,
            g_variant_new("(@ao@ao)", g_variant_new_objv(items, listed && !locked ? 1 : 0),
                          g_variant_new_objv(items, listed && locked ? 1 : 0)));
    } else if (m == "GetSecrets") {
        GVariantBuilder secrets;
        g_variant_builder_init(&secrets, G_VARIANT_TYPE("a{o(oayays)}"));
        if (way == Way::Other) {
            g_variant_builder_add(&secrets, "{o(o@ay@ays)}", OTHER_PATH, SESSION_PATH,
                                  g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                                  g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, OTHER_SECRET,
                                                            std::strlen(OTHER_SECRET), 1),
                                  "text/plain");
        }
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(a{o(oayays)})", &secrets));
    } else if (m == "Delete") {
        touch("deleted");
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", "/"));
    } else if (m == "Unlock") {
        if (way != Way::LockedItem) {
            // Nothing is locked: what was asked for is unlocked, with no prompt.
            GVariant* asked = g_variant_get_child_value(parameters, 0);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(@aoo)", asked, "/"));
            g_variant_unref(asked);
            return;
        }
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@aoo)", g_variant_new_objv(nullptr, 0), PROMPT_PATH));
    } else if (m == "CreateItem") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(oo)", ITEM_PATH, "/"));
        stored = true;
        touch("stored");
    } else if (m == "Prompt") {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        touch("prompted"); // and never completes on its own
    } else if (m == "Dismiss") {
        GDBusConnection* bus = g_dbus_method_invocation_get_connection(invocation);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        touch("dismissed");
        g_dbus_connection_emit_signal(
            bus, nullptr, PROMPT_PATH, "org.freedesktop.Secret.Prompt", "Completed",
            g_variant_new("(bv)", TRUE, g_variant_new_objv(nullptr, 0)), nullptr);
    }
}

GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char* interface,
                          const char* property, GError**, gpointer) {
    if (g_strcmp0(interface, "org.freedesktop.Secret.Item") != 0) {
        return g_variant_new_objv(nullptr, 0); // the service's Collections
    }
    const std::string p = property;
    if (p == "Locked") {
        return g_variant_new_boolean(FALSE);
    }
    if (p == "Attributes") {
        GVariantBuilder attributes;
        g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&attributes, "{ss}", "service", "brimvatch-ossivane-gui");
        g_variant_builder_add(&attributes, "{ss}", "user", "api-key");
        return g_variant_builder_end(&attributes);
    }
    if (p == "Label") {
        return g_variant_new_string("other");
    }
    return g_variant_new_uint64(0); // Created, Modified
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: fake_secret_service MARKER_FOLDER [--store | --other] [--replace]\n");
        return 2;
    }
    marker_folder = argv[1];
    bool replace = false;
    for (int at = 2; at < argc; ++at) {
        const std::string option = argv[at];
        if (option == "--store") {
            way = Way::Store;
        } else if (option == "--other") {
            way = Way::Other;
        } else if (option == "--replace") {
            replace = true;
        }
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    g_dbus_connection_set_exit_on_close(bus, TRUE);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTERFACES, &error);
    static const GDBusInterfaceVTable vtable{on_call, on_get_property, nullptr, {}};
    const struct {
        const char* path;
        int interface;
    } objects[] = {{SERVICE_PATH, 0}, {PROMPT_PATH, 1}, {COLLECTION_PATH, 2}, {OTHER_PATH, 3}};
    for (const auto& object : objects) {
        g_dbus_connection_register_object(bus, object.path, node->interfaces[object.interface],
                                          &vtable, nullptr, nullptr, nullptr);
    }
    // GIO's flags are the bus's own.
    const guint32 flags = G_BUS_NAME_OWNER_FLAGS_ALLOW_REPLACEMENT |
                          G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE |
                          (replace ? G_BUS_NAME_OWNER_FLAGS_REPLACE : 0);
    constexpr guint32 PRIMARY_OWNER = 1;
    // A stand-in that was ended just before may not have left the bus yet: asked again, in 30 s.
    const gint64 end = g_get_monotonic_time() + 30 * G_TIME_SPAN_SECOND;
    for (guint32 owned = 0; owned != PRIMARY_OWNER;) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", flags),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (reply == nullptr) {
            std::fprintf(stderr, "cannot own the name: %s\n", error->message);
            return 1;
        }
        g_variant_get(reply, "(u)", &owned);
        g_variant_unref(reply);
        if (owned != PRIMARY_OWNER) {
            if (g_get_monotonic_time() >= end) {
                std::fprintf(stderr, "another owns the name\n");
                return 1;
            }
            g_usleep(50'000);
        }
    }
    touch("ready");
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}

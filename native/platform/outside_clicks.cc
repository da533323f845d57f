/*
 * Opens two connections to the X display and creates a RECORD context on the control connection
 * for button presses from every client. The blocking enable call runs on its own thread over the
 * data connection. Each left-button press is scaled to GDK coordinates there and posted to the
 * main-thread queue. Destruction disables the context from the control connection, which lets the
 * enable call return, and then joins the thread.
 */
#include "native/platform/outside_clicks.h"

#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

namespace wendrix::platform {

struct OutsideClicks::Connections {
  Display* control = nullptr;
  Display* data = nullptr;
  XRecordContext context = 0;

  // The context is freed through the control connection that created it, before that connection is
  // closed.
  ~Connections() {
    if (context) XRecordFreeContext(control, context);
    if (data) XCloseDisplay(data);
    if (control) XCloseDisplay(control);
  }
};

std::unique_ptr<OutsideClicks> OutsideClicks::start(const std::string& display_name, int scale, MainThreadQueue& main,
                                                    OnPress on_press) {
  auto connections = std::make_unique<Connections>();
  connections->control = XOpenDisplay(display_name.c_str());
  connections->data = XOpenDisplay(display_name.c_str());
  // When only one connection opened, returning here still closes it through the Connections
  // destructor.
  if (!connections->control || !connections->data) return nullptr;
  int major = 0;
  int minor = 0;
  if (!XRecordQueryVersion(connections->control, &major, &minor)) return nullptr;

  XRecordRange* range = XRecordAllocRange();
  if (!range) return nullptr;
  // First and last are both ButtonPress, so the range selects that single device event type.
  range->device_events.first = ButtonPress;
  range->device_events.last = ButtonPress;
  XRecordClientSpec clients = XRecordAllClients;
  connections->context = XRecordCreateContext(connections->control, 0, &clients, 1, &range, 1);
  XFree(range);
  if (!connections->context) return nullptr;
  // The context must reach the server before the data connection enables it.
  XSync(connections->control, False);
  return std::unique_ptr<OutsideClicks>(new OutsideClicks(std::move(connections), scale, main, std::move(on_press)));
}

OutsideClicks::OutsideClicks(std::unique_ptr<Connections> connections, int scale, MainThreadQueue& main,
                             OnPress on_press)
    : connections_(std::move(connections)), scale_(scale > 0 ? scale : 1), main_(main), on_press_(std::move(on_press)) {
  thread_ = std::thread([this] { run(); });
}

OutsideClicks::~OutsideClicks() {
  // Ends XRecordEnableContext on the data connection.
  XRecordDisableContext(connections_->control, connections_->context);
  XSync(connections_->control, False);
  thread_.join();
}

void OutsideClicks::run() {
  // Blocks this thread until the context is disabled, delivering each intercepted record to the
  // callback on this thread.
  XRecordEnableContext(
      connections_->data, connections_->context,
      [](XPointer self_pointer, XRecordInterceptData* data) {
        auto* self = reinterpret_cast<OutsideClicks*>(self_pointer);
        // data_len counts 4-byte units, so the record must hold a whole xEvent before it is read
        // as one; other categories, such as start- and end-of-data records, are skipped.
        if (data->category == XRecordFromServer && data->data_len * 4 >= sizeof(xEvent)) {
          const auto* event = reinterpret_cast<const xEvent*>(data->data);
          if (event->u.u.type == ButtonPress && event->u.u.detail == Button1) {
            const double x = static_cast<double>(event->u.keyButtonPointer.rootX) / self->scale_;
            const double y = static_cast<double>(event->u.keyButtonPointer.rootY) / self->scale_;
            // The callback runs on the recording thread, so `on_press_` is only ever called
            // through the queue on the main thread.
            self->main_.post([self, x, y] { self->on_press_(x, y); });
          }
        }
        // Every record is freed whatever its category, not only the presses that were posted.
        XRecordFreeData(data);
      },
      reinterpret_cast<XPointer>(this));
}

}  // namespace wendrix::platform

// brimvatch Monitor page. The modules in layers, one folder each; each imports only from its own
// layer or the layers above it:
//   pure/       alert_types, format, alert_view, alert_markup, sanitize, chart_data (no page, no state)
//   base/       activity (wakes what sleeps while idle), bridge (the host's invoke/listen), state (the
//               one page state), page_elements, scheduler
//   actions/    alerts, panes (news and patterns), settings (the only modules that change the state;
//               they ask the scheduler for a render)
//   renderers/  alert_table, side_views, new_marks (read the state, draw; registered with the scheduler)
//   panels/     sounds, reader, chart, dossier, context_menu, settings_dialog, layout (own their box)
//   wiring/     controls (DOM events to actions and panels), events (host events to actions and
//               panels), startup (subscriptions, first data)
// Stream events and user input change the state and ask for a render; only renderers draw the
// shared lists, at the next animation frame or, for the user's own action, at once.
import { start } from "./wiring/startup.js";

// Settles when start-up is through: its last step wires the controls.
export const started = start();

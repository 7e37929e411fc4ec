// Work the page is about to do (an event, a drawing, the user's input): wakes what
// sleeps while the window is idle, so an idle page runs no timer of its own.
let listener = null;

export function onActivity(wake) {
  listener = wake;
}

export function noteActivity() {
  if (listener !== null) listener();
}

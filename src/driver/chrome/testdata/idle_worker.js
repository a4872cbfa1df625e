// For idle.html: a worker that waits for messages.
onmessage = () => {};

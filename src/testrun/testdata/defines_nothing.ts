// A spec that never calls defineSpec: it sets neither properties nor actions.
const forgotten = { properties: {}, actions: null };
void forgotten;

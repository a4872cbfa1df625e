// Fails while the spec engine loads it.
throw new Error("boom at load");

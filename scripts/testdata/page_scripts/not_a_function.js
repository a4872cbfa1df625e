// A value, not a function.
42

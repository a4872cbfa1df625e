// Two statements, not one expression.
(a) => a;

export const greeting = "hello from";

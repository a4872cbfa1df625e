(a) => {
  return a +;
}

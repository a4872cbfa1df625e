export const defaultsName: string = "defaults entry";

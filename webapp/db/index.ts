export * from "./clipRecord";
export * from "./connection";
export * from "./schema";
export * from "./clips";
export * from "./categories";
export { trimText, uniqueTrimmedNames } from "./text";

export * from "./channels";
export * from "./connect";
export * from "./derived";
export * from "./hostApi";
export * from "./storeOperations";
export * from "./storeTypes";
export * from "./workspace";

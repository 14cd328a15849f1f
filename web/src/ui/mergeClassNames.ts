import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

/** Joins conditional class values; a later utility wins over a conflicting earlier one. */
export function mergeClassNames(...values: ClassValue[]): string {
  return twMerge(clsx(values));
}

// The product mark, drawn in the current text colour.

export function Logo({ size = 32, className }: { size?: number; className?: string }) {
  return (
    <svg className={className} width={size} height={size} viewBox="0 0 32 32" aria-hidden focusable="false">
      <rect width="32" height="32" rx="7" fill="currentColor" opacity="0.16" />
      <path d="M8 8.5h16v3.6h-6v11.4h-4V12.1H8z" fill="currentColor" />
    </svg>
  );
}
